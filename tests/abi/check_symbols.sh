#!/usr/bin/env bash
# Checks the shared object's dynamic symbols and dependencies:
#   - every exported (defined) symbol has one of the public prefixes;
#   - every name in the allowlist file is exported;
#   - no platform math routine is imported;
#   - the only needed library is the C library (and the dynamic loader).
# Usage: check_symbols.sh LIB ALLOWLIST   (NM and READELF from the environment)
set -euo pipefail
lib=$1
allow=$2
nm_tool=${NM:-nm}
readelf_tool=${READELF:-readelf}
fail=0

defined=$("$nm_tool" -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
bad=$(printf '%s\n' "$defined" | grep -Ev '^(kelvra_SensorFusion_[A-Za-z0-9_]+|_kelvra_sensor_fusion_version|zutel_[A-Za-z0-9_]+|Java_com_vodorodiv_core_KelvraSensorFusion_[A-Za-z0-9_]+)$' || true)
# Symbols the toolchain itself may define in every shared object.
bad=$(printf '%s\n' "$bad" | grep -Ev '^(_init|_fini|_edata|_end|__bss_start|__bss_start__|__bss_end__|_bss_end__|__end__)$' || true)
if [ -n "$bad" ]; then
  echo "exported symbols outside the public prefixes:"; printf '  %s\n' $bad; fail=1
fi

# A build without a JDK leaves the JNI natives out (jni/CMakeLists.txt); then
# their names are not required. The Java tests catch natives missing from a
# build that has the JDK.
has_jni=0
grep -q '^Java_' <<<"$defined" && has_jni=1
if [ -f "$allow" ]; then
  while read -r name; do
    case "$name" in ''|'#'*) continue ;; esac
    if [ $has_jni -eq 0 ] && [ "${name#Java_}" != "$name" ]; then continue; fi
    # A here-string, not a pipe: grep -q stops early, and under pipefail the
    # writer's broken pipe would count as a missing name.
    if ! grep -qx -- "$name" <<<"$defined"; then
      echo "missing export: $name"; fail=1
    fi
  done < "$allow"
fi

math='sqrt|sin|cos|tan|asin|acos|atan|atan2|exp|exp2|log|log2|pow|cbrt|hypot|sinh|cosh|tanh|floor|ceil|round|trunc|fmod'
imports=$("$nm_tool" -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
mathimp=$(printf '%s\n' "$imports" | grep -Ex "(${math})[fl]?" || true)
if [ -n "$mathimp" ]; then
  echo "imports platform math routines:"; printf '  %s\n' $mathimp; fail=1
fi
# __cxa_finalize is the C library's (every shared object's crt code refers to it).
cxx=$(printf '%s\n' "$imports" | grep -v '^__cxa_finalize$' | grep -E '^(_Z|__cxa_|__gxx_|_Unwind_)' || true)
if [ -n "$cxx" ]; then
  echo "imports C++ runtime symbols:"; printf '  %s\n' $cxx; fail=1
fi

needed=$("$readelf_tool" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
  case "$n" in
    libc.so*|libc.musl*|ld-linux*|ld-android*) ;;
    *) echo "needs a library other than the C library: $n"; fail=1 ;;
  esac
done

if [ $fail -eq 0 ]; then
  echo "exports: $(printf '%s\n' "$defined" | grep -c .) public symbols; imports: $(printf '%s\n' "$imports" | grep -c .); needed: $(echo $needed)"
fi
exit $fail
