# The page libraries from node_modules (installed by `npm ci`), embedded under
# static/vendor/. Only the files the page loads are taken.
set(NM ${CMAKE_SOURCE_DIR}/node_modules)
if(NOT EXISTS ${NM}/marked/lib/marked.esm.js)
  message(WARNING "node_modules is missing: run scripts/install-deps; the page will lack its libraries")
  return()
endif()

folian_embed_add(FOLIAN_EMBEDDED ROOT ${NM}/marked/lib PREFIX static/vendor/marked/
  FILES ${NM}/marked/lib/marked.esm.js)

file(GLOB mermaid_chunks CONFIGURE_DEPENDS ${NM}/mermaid/dist/chunks/mermaid.esm.min/*.mjs)
list(SORT mermaid_chunks)
folian_embed_add(FOLIAN_EMBEDDED ROOT ${NM}/mermaid/dist PREFIX static/vendor/mermaid/
  FILES ${NM}/mermaid/dist/mermaid.esm.min.mjs ${mermaid_chunks})

set(HLJS ${NM}/@highlightjs/cdn-assets)
folian_embed_add(FOLIAN_EMBEDDED ROOT ${HLJS} PREFIX static/vendor/highlight/
  FILES ${HLJS}/es/highlight.min.js
        ${HLJS}/es/languages/dockerfile.min.js ${HLJS}/es/languages/gradle.min.js
        ${HLJS}/es/languages/dart.min.js ${HLJS}/es/languages/scala.min.js
        ${HLJS}/styles/github.min.css)

set(PDFJS ${NM}/pdfjs-dist)
file(GLOB pdf_cmaps CONFIGURE_DEPENDS ${PDFJS}/cmaps/*)
file(GLOB pdf_fonts CONFIGURE_DEPENDS ${PDFJS}/standard_fonts/*)
list(SORT pdf_cmaps)
list(SORT pdf_fonts)
folian_embed_add(FOLIAN_EMBEDDED ROOT ${PDFJS} PREFIX static/vendor/pdfjs/
  FILES ${PDFJS}/build/pdf.min.mjs ${PDFJS}/build/pdf.worker.min.mjs ${pdf_cmaps} ${pdf_fonts})
