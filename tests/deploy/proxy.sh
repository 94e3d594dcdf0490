# The server behind Debian's nginx, configured by packaging/nginx-site.conf
# with only its addresses, ports and certificate changed: a throw-away
# certificate, nginx with its own prefix in the work folder, every client on
# 127.0.0.x. Sourced by run.sh.
# shellcheck shell=bash

# One request: writes PREFIX.head and PREFIX.body, prints the status.
req() {
  local out=$1
  shift
  curl -sS -o "$out.body" -D "$out.head" -w '%{http_code}' "$@" 2>"$out.err" || echo " curl: $(cat "$out.err")"
}
# Every value of a header field (any case, HTTP/1.1 or HTTP/2).
hdr() {
  tr -d '\r' <"$1" | awk -v n="$2" '{ i = index($0, ":"); if (i > 1 && tolower(substr($0, 1, i - 1)) == tolower(n)) { v = substr($0, i + 1); sub(/^[ \t]+/, "", v); print v } }'
}
security_headers() {
  local h
  for h in Content-Security-Policy X-Content-Type-Options Referrer-Policy Cache-Control; do
    printf '%s: %s\n' "$h" "$(hdr "$1" "$h" | paste -sd'|')"
  done
}

proxy_checks() {
  local server=$1 data=$2 song=$3
  local dir=$work/nginx n=$work/r
  mkdir -p "$dir"
  if ! openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
      -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost \
      -keyout "$dir/key.pem" -out "$dir/cert.pem" >"$dir/openssl.log" 2>&1; then
    bad "throw-away certificate" "$(cat "$dir/openssl.log")"
    return
  fi

  local https_port http_port upstream=${server#http://}
  https_port=$(free_port)
  http_port=$(free_port)
  # The documented site, moved to loopback ports and the test's certificate.
  sed -e "s|listen 443 ssl http2;|listen 127.0.0.1:$https_port ssl http2;|" \
      -e "s|listen 80;|listen 127.0.0.1:$http_port;|" \
      -e '/listen \[::\]/d' \
      -e "s|server 127.0.0.1:4534;|server $upstream;|" \
      -e "s|/etc/letsencrypt/live/music.example.org/fullchain.pem|$dir/cert.pem|" \
      -e "s|/etc/letsencrypt/live/music.example.org/privkey.pem|$dir/key.pem|" \
      packaging/nginx-site.conf >"$dir/site.conf"
  expect_eq "nginx-site.conf: only listen, upstream and certificate lines changed" "" \
    "$(diff packaging/nginx-site.conf "$dir/site.conf" | grep '^<' |
       grep -vE '^< +(listen |server 127\.0\.0\.1:4534;|ssl_certificate(_key)? +/etc/letsencrypt/)')"
  # Never more than loopback, whatever the documented site comes to say.
  if grep -E '^\s*listen ' "$dir/site.conf" | grep -qv ' 127\.0\.0\.1:'; then
    bad "every listen line moved to 127.0.0.1" "$(grep -E '^\s*listen ' "$dir/site.conf")"
    return
  fi
  cat >"$dir/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 64; }
http {
    access_log $dir/access.log;
    client_body_temp_path $dir/client_body;
    proxy_temp_path $dir/proxy_temp;
    fastcgi_temp_path $dir/fastcgi_temp;
    uwsgi_temp_path $dir/uwsgi_temp;
    scgi_temp_path $dir/scgi_temp;
    include $dir/site.conf;
}
EOF
  if nginx -t -q -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" 2>"$dir/t.log"; then
    ok "nginx -t accepts the site"
  else
    bad "nginx -t" "$(cat "$dir/t.log")"
    return
  fi
  nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" 2>>"$dir/error.log" &
  nginx_pid=$!
  local proxy=https://127.0.0.1:$https_port
  local tls=(--cacert "$dir/cert.pem")
  local deadline=$((SECONDS + 15))
  until curl -fsS -o /dev/null "${tls[@]}" "$proxy/healthz" 2>/dev/null; do
    if [ $SECONDS -ge $deadline ]; then
      bad "nginx answers" "$(cat "$dir/error.log")"
      return
    fi
    sleep 0.2
  done
  ok "nginx serves /healthz over HTTPS"

  local status
  status=$(req "$n" "http://127.0.0.1:$http_port/albums?x=1")
  expect_eq "plain HTTP is sent to HTTPS" "301 https://127.0.0.1/albums?x=1" "$status $(hdr "$n.head" Location)"

  # --- security headers ---
  local path
  for path in / /healthz /app.js; do
    req "$n.d" "$server$path" >/dev/null
    status=$(req "$n.p" "${tls[@]}" "$proxy$path")
    if [ "$status" = 200 ] && [ -n "$(hdr "$n.d.head" Content-Security-Policy)" ] &&
       [ "$(security_headers "$n.d.head")" = "$(security_headers "$n.p.head")" ]; then
      ok "security headers of $path arrive unchanged, once each"
    else
      bad "security headers of $path" "status $status"$'\n'"direct:"$'\n'"$(security_headers "$n.d.head")"$'\n'"proxied:"$'\n'"$(security_headers "$n.p.head")"
    fi
  done

  # --- setup and sign-in: Secure only for HTTPS through the trusted proxy ---
  local code cookie json=(-H 'Content-Type: application/json' -H 'X-ZerezOdize-Request: 1')
  local origin=(-H "Origin: $proxy")
  local password="correct horse battery staple"
  code=$(tr -d '[:space:]' <"$data/setup-code" 2>/dev/null)
  status=$(req "$n" "${tls[@]}" "${json[@]}" "${origin[@]}" \
    --data "{\"Code\":\"$code\",\"Username\":\"owner\",\"Password\":\"$password\"}" "$proxy/api/v1/setup")
  expect_eq "setup through the proxy" 200 "$status"
  local login="{\"Username\":\"owner\",\"Password\":\"$password\"}"
  local wrong="{\"Username\":\"owner\",\"Password\":\"not the password at all\"}"
  status=$(req "$n" "${tls[@]}" "${json[@]}" "${origin[@]}" --data "$login" "$proxy/api/v1/login")
  cookie=$(hdr "$n.head" Set-Cookie)
  expect_eq "sign-in through the proxy" 200 "$status"
  expect_contains "its cookie is Secure" "; Secure" "$cookie"
  cookie=${cookie%%;*}

  local -a cases=(
    # name | source address | extra header
    "direct from the proxy's address, plain HTTP|127.0.0.1|X-Real-IP: 127.0.0.9"
    "direct from another address claiming HTTPS|127.0.0.2|X-Forwarded-Proto: https"
  )
  local c name from extra
  for c in "${cases[@]}"; do
    IFS='|' read -r name from extra <<<"$c"
    status=$(req "$n" --interface "$from" "${json[@]}" -H "$extra" --data "$login" "$server/api/v1/login")
    if [ "$status" = 200 ] && [[ "$(hdr "$n.head" Set-Cookie)" != *Secure* ]]; then
      ok "sign-in $name: cookie without Secure"
    else
      bad "sign-in $name" "status $status, $(hdr "$n.head" Set-Cookie)"
    fi
  done

  # --- throttling by the address nginx puts in X-Real-IP ---
  local i statuses=""
  for i in $(seq 15); do
    statuses+=$(req "$n" --interface 127.0.0.2 "${tls[@]}" "${json[@]}" "${origin[@]}" --data "$wrong" "$proxy/api/v1/login")" "
  done
  expect_eq "15 wrong passwords from 127.0.0.2 through the proxy" "$(printf '401 %.0s' $(seq 15))" "$statuses"
  status=$(req "$n" --interface 127.0.0.2 "${tls[@]}" "${json[@]}" "${origin[@]}" --data "$login" "$proxy/api/v1/login")
  expect_eq "then 127.0.0.2 is refused, even with the right password" 429 "$status"
  status=$(req "$n" --interface 127.0.0.3 "${tls[@]}" "${json[@]}" "${origin[@]}" -H "X-Real-IP: 127.0.0.9" \
    --data "$wrong" "$proxy/api/v1/login")
  expect_eq "127.0.0.3 is counted apart (its own X-Real-IP replaced by nginx)" 401 "$status"
  status=$(req "$n" --interface 127.0.0.3 "${tls[@]}" "${json[@]}" "${origin[@]}" -H "X-Real-IP: 127.0.0.2" \
    --data "$login" "$proxy/api/v1/login")
  expect_eq "127.0.0.3 claiming to be 127.0.0.2 still signs in" 200 "$status"

  # --- a song through the proxy ---
  local id="" size
  size=$(stat -c %s "$song")
  deadline=$((SECONDS + 60))
  while [ -z "$id" ] && [ $SECONDS -lt $deadline ]; do
    req "$n" "${tls[@]}" -H "Cookie: $cookie" "$proxy/api/v1/folders?path=." >/dev/null
    id=$(grep -o '"id":"s-[0-9a-f]*"' "$n.body" | head -1 | cut -d'"' -f4)
    [ -n "$id" ] || sleep 0.5
  done
  if [ -z "$id" ]; then
    bad "the song is scanned" "$(cat "$n.body")"
    return
  fi
  local url="$proxy/api/v1/stream?id=$id"
  local proto
  for proto in --http2 --http1.1; do
    status=$(req "$n" "$proto" "${tls[@]}" -H "Cookie: $cookie" "$url")
    if [ "$status" = 200 ] && cmp -s "$n.body" "$song"; then
      ok "whole song ($size bytes) byte for byte, ${proto#--}"
    else
      bad "whole song, ${proto#--}" "status $status, $(stat -c %s "$n.body") bytes"
    fi
  done
  req "$n.d" -H "Cookie: $cookie" "$server/api/v1/stream?id=$id" >/dev/null
  expect_eq "security headers of the song arrive unchanged" \
    "$(security_headers "$n.d.head")" "$(security_headers "$n.head")"

  local range first last
  for range in 0-0 1000000-1000999 "$((size - 1000))-" "$((size - 10))-$((size + 50))"; do
    first=${range%-*}
    last=${range#*-}
    [ -z "$last" ] || [ "$last" -ge "$size" ] && last=$((size - 1))
    status=$(req "$n" "${tls[@]}" -H "Cookie: $cookie" -H "Range: bytes=$range" "$url")
    if [ "$status" = 206 ] &&
       [ "$(hdr "$n.head" Content-Range)" = "bytes $first-$last/$size" ] &&
       cmp -s "$n.body" <(tail -c +$((first + 1)) "$song" | head -c $((last - first + 1))); then
      ok "Range bytes=$range: 206 with those bytes"
    else
      bad "Range bytes=$range" "status $status, $(hdr "$n.head" Content-Range), $(stat -c %s "$n.body") bytes"
    fi
  done

  # A client slower than the disk, stopped after 3 s: with buffering on,
  # nginx would read the song on ahead into a temporary file (and say so in
  # its log); off, it takes from the server only what the client takes.
  curl -sS "${tls[@]}" -H "Cookie: $cookie" --limit-rate 500k --max-time 3 -o /dev/null "$url" 2>/dev/null
  sleep 0.5
  if ! grep -q 'buffered to a temporary file' "$dir/error.log"; then
    ok "slow client: nothing spooled to disk"
  else
    bad "slow client" "$(grep 'temporary file' "$dir/error.log")"
  fi

  stop_pid "$nginx_pid"
  nginx_pid=""
}
