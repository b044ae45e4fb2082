# End-to-end replay of the bundled recording against the committed expected
# output, bit for bit; also writes that expected output on purpose.
#
#   cmake -DREPLAY=<kelvra-replay> -DINPUT=<recording.csv> -DMODE=<0..4>
#         -DEXPECTED=<expected file> -DWORK=<scratch dir> [-DWRITE=ON]
#         [-DEMULATOR=<program,args> to run a cross-built kelvra-replay]
#         -P replay_expected.cmake
#
# The replay writes every double with %.17g (NaN as its bits), so equal text
# means equal bits. The expected file keeps the SHA-256 of the whole CSV and,
# so that a failure shows where the replay went astray, the comment and
# header lines and every 100th row (and the last) in full:
#
#   sha256 <hex>
#   rows <number of calculation rows>
#   <lines 1 and 2 of the CSV>
#   <rows of cycles 0, 100, 200, ... and the last>
foreach(v REPLAY INPUT MODE EXPECTED WORK)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "replay_expected.cmake: -D${v}=... is missing")
  endif()
endforeach()
set(step 100)
string(REPLACE "," ";" emulator "${EMULATOR}")

file(MAKE_DIRECTORY "${WORK}")
set(csv "${WORK}/replay_mode${MODE}.csv")
file(REMOVE "${csv}")
execute_process(
  COMMAND ${emulator} "${REPLAY}" --quiet --mode ${MODE} -o "${csv}" "${INPUT}"
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kelvra-replay --mode ${MODE} failed (${rc}): ${err}")
endif()

file(SHA256 "${csv}" sha)
file(STRINGS "${csv}" lines)
list(LENGTH lines n)
math(EXPR rows "${n} - 2")
set(sampled "")
list(GET lines 0 1 head)
list(APPEND sampled ${head})
math(EXPR last "${n} - 1")
foreach(i RANGE 2 ${last} ${step})
  list(GET lines ${i} row)
  list(APPEND sampled "${row}")
endforeach()
math(EXPR lastSampled "(${rows} - 1) / ${step} * ${step} + 2")
if(NOT lastSampled EQUAL last)
  list(GET lines ${last} row)
  list(APPEND sampled "${row}")
endif()

if(WRITE)
  string(REPLACE ";" "\n" body "${sampled}")
  file(WRITE "${EXPECTED}" "sha256 ${sha}\nrows ${rows}\n${body}\n")
  message(STATUS "wrote ${EXPECTED}: ${rows} rows, sha256 ${sha}")
  return()
endif()

if(NOT EXISTS "${EXPECTED}")
  message(FATAL_ERROR "${EXPECTED} is missing; scripts/regen_replay_expected.sh writes it")
endif()
file(STRINGS "${EXPECTED}" want)
list(GET want 0 wantSha)
list(GET want 1 wantRows)
list(REMOVE_AT want 0 1)
if(wantSha STREQUAL "sha256 ${sha}" AND wantRows STREQUAL "rows ${rows}" AND
   want STREQUAL sampled)
  message(STATUS "mode ${MODE}: ${rows} rows, identical to ${EXPECTED}")
  return()
endif()

# Different: say where.
set(report "mode ${MODE}: the replay of ${INPUT} differs from ${EXPECTED}\n")
string(APPEND report "  expected ${wantSha}, ${wantRows}\n  actual   sha256 ${sha}, rows ${rows}\n")
list(LENGTH want nw)
list(LENGTH sampled ns)
set(found OFF)
math(EXPR top "${nw} - 1")
foreach(i RANGE 0 ${top})
  if(i GREATER_EQUAL ns)
    break()
  endif()
  list(GET want ${i} w)
  list(GET sampled ${i} a)
  if(NOT w STREQUAL a)
    string(APPEND report "  first differing sampled line:\n    expected ${w}\n    actual   ${a}\n")
    string(REPLACE "," ";" wf "${w}")
    string(REPLACE "," ";" af "${a}")
    list(LENGTH wf nf)
    math(EXPR nf "${nf} - 1")
    foreach(j RANGE 0 ${nf})
      list(LENGTH af naf)
      if(j GREATER_EQUAL naf)
        break()
      endif()
      list(GET wf ${j} x)
      list(GET af ${j} y)
      if(NOT x STREQUAL y)
        string(APPEND report "    column ${j}: expected ${x}, actual ${y}\n")
      endif()
    endforeach()
    set(found ON)
    break()
  endif()
endforeach()
if(NOT found)
  string(APPEND report "  every sampled line agrees: the difference lies between them\n")
endif()
string(APPEND report "  (full output kept in ${csv}; if the change is intended, run "
                     "scripts/regen_replay_expected.sh)")
message(FATAL_ERROR "${report}")
