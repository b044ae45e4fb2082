#!/usr/bin/env bash
# Fails when the shared object contains an instruction that rounds differently
# from one IEEE binary64 operation per written +, -, *, /:
#   - a fused multiply-add, on any of our targets:
#       aarch64: fmadd fmsub fnmadd fnmsub, vector fmla fmls
#       armv7:   vfma vfms vfnma vfnms (vmla/vmls round the product: fine)
#       x86:     vfmadd* vfmsub* vfnmadd* vfnmsub* (FMA3 and FMA4)
#   - on 32-bit x86, x87 arithmetic (80-bit intermediates). Loads and stores
#     through the x87 stack stay: the calling convention returns doubles in
#     st(0), and a load or store of a double there is exact.
# Usage: check_fp_instructions.sh LIB   (OBJDUMP from the environment)
set -euo pipefail
lib=$1
objdump_tool=${OBJDUMP:-objdump}

listing=$("$objdump_tool" -d --no-show-raw-insn "$lib")
fail=0
checked="no fused multiply-add"

fused=$(printf '%s\n' "$listing" |
  grep -E '[[:space:]](v?fn?m(add|sub)[0-9a-z]*|v?fn?ml[as]|vfn?m[as])([.[:space:]]|$)' || true)
if [ -n "$fused" ]; then
  echo "fused multiply-add instructions:"; printf '%s\n' "$fused" | head -20; fail=1
fi

if "$objdump_tool" -f "$lib" | grep -Eq 'architecture: i386(,|$)'; then
  checked="$checked, no x87 arithmetic"
  # One x87 addition is fine: converting an unsigned 64-bit integer, GCC loads
  # it as signed (fildll, exact) and, when the top bit was set, adds 2^64
  # from a float constant (fadds); the sum fits the 64-bit x87 significand,
  # so the one rounding is the store to a double, as with SSE2.
  x87=$(printf '%s\n' "$listing" | awk '
    $2 == "fildll" { fild = NR }
    $2 == "fadds" && fild > 0 && NR - fild <= 3 { next }
    $2 ~ /^f(i?(add|subr?|mul|divr?)p?[slt]?|sqrt|prem1?|scale|2xm1|yl2x(p1)?|sin|cos|sincos|ptan|patan|rndint)$/ { print }')
  if [ -n "$x87" ]; then
    echo "x87 arithmetic instructions:"; printf '%s\n' "$x87" | head -20; fail=1
  fi
fi

if [ $fail -eq 0 ]; then
  echo "$(printf '%s\n' "$listing" | grep -c '^ *[0-9a-f]*:') instructions: $checked"
fi
exit $fail
