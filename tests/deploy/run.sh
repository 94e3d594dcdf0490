#!/usr/bin/env bash
# Deployment checks: `make install` into a staging folder, the systemd unit
# (verify, exposure score), the Debian package (build, lintian, and as root:
# install, start as the packaged user with the packaged settings, reinstall,
# remove, purge), and the server behind nginx with TLS as docs/deploy.md sets
# it up. Everything listens on 127.0.0.1 only.
#
#   tests/deploy/run.sh            all of it
#   ZZ_DEB=path.deb tests/deploy/run.sh   an already built package
#
# A package that is already installed, or a /var/lib/zerezodize that already
# exists, is someone's server: the install part is then skipped, never
# replaced.
set -uo pipefail
PATH=$PATH:/usr/sbin:/sbin
cd "$(dirname "$0")/../.."
root=$PWD
here=$root/tests/deploy
# shellcheck source=tests/deploy/lib.sh
. "$here/lib.sh"

started=$SECONDS
work=$(mktemp -d /tmp/zz-deploy.XXXXXX)
# Readable by the packaged user (the music) and by nginx's workers.
chmod 755 "$work"
server_pid="" nginx_pid="" installed_here=""

cleanup() {
  [ -n "$nginx_pid" ] && stop_pid "$nginx_pid"
  [ -n "$server_pid" ] && stop_pid "$server_pid"
  if [ -n "$installed_here" ] && dpkg-query -W -f='${Status}' zerezodize 2>/dev/null | grep -q installed; then
    dpkg -P zerezodize >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- make install -----------------------------------------------------------
section "make install into a staging folder"
for prefix in /usr /usr/local; do
  stage=$work/stage$(echo "$prefix" | tr / _)
  if make -s -o build install DESTDIR="$stage" PREFIX="$prefix" >"$work/install.log" 2>&1; then
    ok "make install PREFIX=$prefix"
  else
    bad "make install PREFIX=$prefix" "$(tail -20 "$work/install.log")"
    continue
  fi
  if [ "$prefix" = /usr ]; then etc=/etc; else etc=$prefix/etc; fi
  unit=$stage$prefix/lib/systemd/system/zerezodize.service
  expect_files "PREFIX=$prefix files" "$stage$prefix/bin/zerezodize" "$unit" \
    "$stage$etc/default/zerezodize" "$stage$prefix/share/doc/zerezodize/deploy.md" \
    "$stage$prefix/share/doc/zerezodize/nginx-site.conf" "$stage$prefix/share/man/man1/zerezodize.1"
  expect_eq "PREFIX=$prefix ExecStart" "$prefix/bin/zerezodize" "$(unit_value "$unit" ExecStart)"
  expect_eq "PREFIX=$prefix EnvironmentFile" "-$etc/default/zerezodize" "$(unit_value "$unit" EnvironmentFile)"
done
staged_unit=$work/stage_usr/usr/lib/systemd/system/zerezodize.service

# --- the unit ---------------------------------------------------------------
section "systemd unit"
if [ -f "$staged_unit" ]; then
  # verify wants the program the unit names to exist: a copy of the unit
  # names the staged one. Its manual page is checked on the installed unit.
  mkdir -p "$work/verify"
  sed "s|^ExecStart=|ExecStart=$work/stage_usr|" "$staged_unit" >"$work/verify/zerezodize.service"
  if out=$(systemd-analyze verify --man=no "$work/verify/zerezodize.service" 2>&1) && [ -z "$out" ]; then
    ok "systemd-analyze verify: no complaint"
  else
    bad "systemd-analyze verify" "$out"
  fi
  score_line=$(systemd-analyze security --offline=true --no-pager "$staged_unit" 2>&1 | grep 'Overall exposure level')
  score=$(echo "$score_line" | grep -oE '[0-9]+\.[0-9]+' | head -1)
  echo "   $score_line"
  if [ -n "$score" ] && awk -v s="$score" 'BEGIN{exit !(s <= 2.0)}'; then
    ok "exposure score $score (at most 2.0)"
  else
    bad "exposure score" "$score_line"
  fi
else
  skip "systemd unit" "make install failed"
fi

# --- the package ------------------------------------------------------------
section "Debian package"
deb=${ZZ_DEB:-}
if [ -z "$deb" ]; then
  t0=$SECONDS
  if JOBS=${JOBS:-$(nproc)} packaging/build-deb >"$work/deb.log" 2>&1; then
    deb=$(ls build/deb/zerezodize_*.deb | head -1)
    ok "dpkg-buildpackage ($((SECONDS - t0)) s): ${deb#"$root"/}"
  else
    bad "dpkg-buildpackage" "$(tail -30 "$work/deb.log")"
  fi
fi
if [ -n "$deb" ] && [ -f "$deb" ]; then
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  missing=""
  for f in ./usr/bin/zerezodize ./lib/systemd/system/zerezodize.service ./etc/default/zerezodize \
           ./usr/share/doc/zerezodize/deploy.md ./usr/share/doc/zerezodize/nginx-site.conf \
           ./usr/share/man/man1/zerezodize.1.gz; do
    grep -qx -- "$f" <<<"$contents" || missing+=" $f"
  done
  expect_eq "package contents" "" "$missing"
  expect_eq "settings file is a conffile" "/etc/default/zerezodize" \
    "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles 2>/dev/null)"
  depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
  missing=""
  for d in ffmpeg adduser libc6 libstdc++6 libssl3 libsqlite3-0 libutf8proc2 libboost-json1.81.0 libboost-url1.81.0; do
    grep -qxF "$d" <<<"$depends" || missing+=" $d"
  done
  expect_eq "Depends names ffmpeg and the linked libraries" "" "$missing"

  if lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
    ok "lintian: no error ($(grep -c '^W:' "$work/lintian.log") warnings)"
  else
    bad "lintian" "$(cat "$work/lintian.log")"
  fi
  sed 's/^/   /' "$work/lintian.log"
fi

# --- install, start, reinstall, remove, purge (root) ------------------------
server_url="" data_dir=""
music=$work/music
mkdir -p "$music"
chmod 755 "$music"
make_song "$music/Song.flac" || bad "test song" "ffmpeg could not make it"

section "package installed with dpkg -i"
if [ "$(id -u)" -ne 0 ]; then
  skip "install, start, remove, purge" "needs root for dpkg -i"
elif dpkg-query -W -f='${Status}' zerezodize 2>/dev/null | grep -q installed || [ -e /var/lib/zerezodize ]; then
  skip "install, start, remove, purge" "zerezodize is already installed here or /var/lib/zerezodize exists; left alone"
elif [ -z "$deb" ] || [ ! -f "$deb" ]; then
  skip "install, start, remove, purge" "no package"
else
  installed_here=1
  if dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then ok "dpkg -i"; else bad "dpkg -i" "$(cat "$work/dpkg.log")"; fi
  expect_eq "system user" "zerezodize /var/lib/zerezodize /usr/sbin/nologin" \
    "$(getent passwd zerezodize | awk -F: '{print $1, $6, $7}')"
  uid=$(id -u zerezodize 2>/dev/null || echo 99999)
  expect_true "system user has a system uid ($uid)" test "$uid" -lt 1000
  expect_eq "data folder owner and mode" "zerezodize zerezodize 700" "$(stat -c '%U %G %a' /var/lib/zerezodize 2>&1)"
  expect_true "service not enabled on install" test ! -e /etc/systemd/system/multi-user.target.wants/zerezodize.service
  unit=/lib/systemd/system/zerezodize.service
  if out=$(systemd-analyze verify "$unit" 2>&1) && [ -z "$out" ]; then
    ok "systemd-analyze verify on the installed unit"
  else
    bad "systemd-analyze verify on the installed unit" "$out"
  fi

  # As docs/deploy.md says: the music folder, and nginx as the trusted proxy.
  # The packaged listen address is kept unless another program has its port.
  settings=/etc/default/zerezodize
  {
    echo "ZEREZODIZE_MUSIC_DIR=$music"
    echo "ZEREZODIZE_TRUSTED_PROXY=127.0.0.1"
  } >>"$settings"
  listen=$(unit_env "$unit" ZEREZODIZE_LISTEN)
  if port_busy "${listen##*:}"; then
    port=$(free_port)
    echo "ZEREZODIZE_LISTEN=127.0.0.1:$port" >>"$settings"
    echo "   note: $listen is taken on this machine; the test listens on 127.0.0.1:$port"
  fi

  start_packaged "$unit" >"$work/packaged.log" 2>&1 &
  server_pid=$!
  listen=$(unit_env "$unit" ZEREZODIZE_LISTEN)
  server_url=http://$listen
  data_dir=$(unit_env "$unit" ZEREZODIZE_DATA_DIR)
  if wait_health "$server_url" 30; then
    ok "the unit's ExecStart, run as zerezodize with its environment, answers /healthz"
    expect_contains "/healthz names the package's version" \
      "\"version\":\"$(dpkg-deb -f "$deb" Version)" "$(curl -sS "$server_url/healthz")"
  else
    bad "packaged server answers /healthz" "$(cat "$work/packaged.log")"
  fi
  expect_eq "server runs as zerezodize" "$(id -u zerezodize)" "$(ps -o uid= -p "$server_pid" 2>/dev/null | tr -d ' ')"
  wait_file "$data_dir/setup-code" 10
  expect_eq "setup code in the data folder, private to the user" "zerezodize 600" \
    "$(stat -c '%U %a' "$data_dir/setup-code" 2>&1)"
fi

# Without the package: the checkout's build as this user, with a data folder
# of its own.
if [ -z "$server_url" ]; then
  port=$(free_port)
  data_dir=$work/data
  server_url=http://127.0.0.1:$port
  ZEREZODIZE_LISTEN=127.0.0.1:$port ZEREZODIZE_MUSIC_DIR=$music ZEREZODIZE_DATA_DIR=$data_dir \
    ZEREZODIZE_TRUSTED_PROXY=127.0.0.1 build/release/zerezodize >"$work/server.log" 2>&1 &
  server_pid=$!
  wait_health "$server_url" 30 || bad "server from the checkout" "$(cat "$work/server.log")"
  wait_file "$data_dir/setup-code" 10
fi

# --- nginx in front -----------------------------------------------------------
section "behind nginx with TLS (packaging/nginx-site.conf)"
# shellcheck source=tests/deploy/proxy.sh
. "$here/proxy.sh"
proxy_checks "$server_url" "$data_dir" "$music/Song.flac"

# --- stop, reinstall, remove, purge -------------------------------------------
if [ -n "$installed_here" ]; then
  section "stop, reinstall, remove, purge"
  t0=$SECONDS
  kill -TERM "$server_pid" 2>/dev/null
  wait "$server_pid"
  rc=$?
  server_pid=""
  expect_eq "SIGTERM: clean exit" 0 "$rc"
  expect_true "stopped within TimeoutStopSec ($((SECONDS - t0)) s)" test $((SECONDS - t0)) -le 20

  if dpkg -i "$deb" >"$work/dpkg2.log" 2>&1; then ok "dpkg -i again (upgrade path)"; else bad "reinstall" "$(cat "$work/dpkg2.log")"; fi
  expect_files "account kept across reinstall" /var/lib/zerezodize/account.enc /var/lib/zerezodize/auth.key
  expect_true "settings kept across reinstall" grep -q "^ZEREZODIZE_MUSIC_DIR=$music" /etc/default/zerezodize

  if dpkg -r zerezodize >"$work/remove.log" 2>&1; then ok "dpkg -r"; else bad "dpkg -r" "$(cat "$work/remove.log")"; fi
  expect_true "program gone after remove" test ! -e /usr/bin/zerezodize
  expect_files "data and settings kept after remove" /var/lib/zerezodize/account.enc /etc/default/zerezodize

  if dpkg -P zerezodize >"$work/purge.log" 2>&1; then ok "dpkg -P"; else bad "dpkg -P" "$(cat "$work/purge.log")"; fi
  expect_true "data folder gone after purge" test ! -e /var/lib/zerezodize
  expect_true "settings gone after purge" test ! -e /etc/default/zerezodize
  expect_true "package no longer known to dpkg" bash -c '! dpkg-query -W zerezodize >/dev/null 2>&1'
  installed_here=""
fi

echo
echo "deploy checks took $((SECONDS - started)) s"
finish
