#!/usr/bin/env bash
# Builds the Debian package from build/ and tries it as a user would: installs
# it with apt, runs the installed program (--version and the sample job
# without a window), removes it again and checks that nothing of it is left.
# Needs root (or sudo) and a build made by scripts/build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd build && cpack -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/mailwright_*.deb)
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
dpkg-deb --field "$deb" Depends Recommends

if dpkg-query -W -f='${Status}' mailwright 2>/dev/null | grep -q 'install ok installed'; then
  echo "mailwright is installed already: not touching it" >&2
  exit 1
fi
# apt reads the package as the unprivileged _apt user.
chmod 755 "$work" "$work/package"
chmod 644 "$deb"

DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$deb" >/dev/null
files=$(dpkg-query -L mailwright)
status=0
{
  /usr/bin/mailwright --version
  job="$work/job"
  mkdir -p "$job"
  cp /usr/share/mailwright/samples/* "$job/"
  sed -e "s|@JOB@|$job|g" -e "s|@OUT@|Конверты.xls|" samples/job.ini.in >"$job/job.ini"
  out=$(XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" TMPDIR="$work" \
        /usr/bin/mailwright --run --settings "$job/job.ini")
  echo "$out"
  [ "$out" = "23 конверта → $job/Конверты.xls" ] && [ -s "$job/Конверты.xls" ]
} || status=1

DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get purge -y -qq mailwright >/dev/null
if dpkg-query -W -f='${Status}' mailwright 2>/dev/null | grep -q 'installed'; then
  echo "mailwright is still installed" >&2
  status=1
fi
# Every file of the package is gone; only folders that other packages share stay.
while IFS= read -r path; do
  if [ -e "$path" ] && [ ! -d "$path" ]; then
    echo "left behind: $path" >&2
    status=1
  fi
done <<<"$files"
for dir in /usr/lib/mailwright /usr/share/mailwright; do
  if [ -e "$dir" ]; then
    echo "left behind: $dir" >&2
    status=1
  fi
done

if [ $status -eq 0 ]; then
  echo "package check: installed, ran the sample job, removed without a trace"
else
  echo "package check failed" >&2
fi
exit $status
