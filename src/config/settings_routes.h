#pragma once

#include "http/http.h"

namespace folian {

// /api/settings: GET reports whether an API key is available (never the key
// itself), where it comes from and the transcription model with the model
// table; POST changes the saved key and model, then answers like GET.
void handleSettings(Exchange& ex);

}  // namespace folian
