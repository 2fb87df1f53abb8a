#!/usr/bin/env bash
# Requests per second for one 100 KB file over 64 keep-alive connections:
# folian next to nginx serving the same file in the same run.
#
#   bench/static.sh [path/to/folian]     (default: build/folian; needs wrk and nginx:
#                                         apt-get install wrk nginx-light)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/folian}")
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "bench/static.sh: $tool is missing (apt-get install wrk nginx-light)"; exit 1; }
done

work=$(mktemp -d)
folian_pid= nginx_pid=
trap 'kill $folian_pid $nginx_pid 2>/dev/null || true; rm -rf "$work"' EXIT
dd if=/dev/urandom bs=1024 count=80 2>/dev/null | base64 -w 100 > "$work/page.txt"
truncate -s 102400 "$work/page.txt"
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/xdg-open"; chmod +x "$work/bin/xdg-open"

(cd "$work" && HOME="$work" PATH="$work/bin:$PATH" "$bin" -port 0 > "$work/folian.out" 2>&1) &
folian_pid=$!
for _ in $(seq 100); do grep -q 'Serving' "$work/folian.out" 2>/dev/null && break; sleep 0.1; done
folian_url=$(grep -o 'http://localhost:[0-9]*' "$work/folian.out" | head -1)

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  server { listen 127.0.0.1:$nginx_port; root $work; }
}
CONF
nginx -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
sleep 0.5

run() { wrk -t2 -c64 -d10s "$1/page.txt" | awk '/Requests\/sec/ {print $2}'; }
folian_rps=$(run "$folian_url")
nginx_rps=$(run "http://127.0.0.1:$nginx_port")
echo "folian: $folian_rps req/s"
echo "nginx:  $nginx_rps req/s"
awk -v a="$folian_rps" -v b="$nginx_rps" 'BEGIN { printf "ratio folian/nginx: %.2f\n", a / b }'
