# fxhost render and sheet: a good run writes a PNG; bad arguments give a
# message starting with "fxhost:" and a non-zero exit, never a crash.
set(out ${WORK}/fxhost_render.png)
file(REMOVE ${out})
execute_process(COMMAND ${FXHOST} render ${LIB} --out ${out} --frames 3 --param Screen=Amber --param Dither=1 --pad
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${out})
  message(FATAL_ERROR "fxhost render failed (${rc}): ${err}")
endif()
file(READ ${out} head LIMIT 4 HEX)
if(NOT head STREQUAL "89504e47")
  message(FATAL_ERROR "fxhost render did not write a PNG")
endif()

set(sheet ${WORK}/fxhost_sheet.png)
execute_process(COMMAND ${FXHOST} sheet ${LIB} --out ${sheet} --vary Invert=0,1 --size 96x54 --frames 2 --realtime --fps 100
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${sheet})
  message(FATAL_ERROR "fxhost sheet failed (${rc}): ${err}")
endif()

set(cases
  "render|--size|0x10"
  "render|--size|12x"
  "render|--size|99999x99999"
  "render|--size|60000x60000"
  "render|--fit|zoom"
  "render|--fit"
  "render|--frames|0"
  "render|--fps|-1"
  "render|--bpm|nan"
  "render|--param|Nope=1"
  "render|--param|Mix=7"
  "render|--param|Mix=-0.1"
  "render|--param|Screen=5"
  "render|--param|Screen=Purple"
  "render|--param|Mix"
  "render|--in|/nonexistent.png"
  "render|--in|${FXHOST}"
  "render|--bogus"
  "render|--max-pixels|0"
  "render|--max-pixels|1.5"
  "sheet|--vary|Nope=1,2"
  "sheet|--vary|Mix=0,2"
  "sheet")
foreach(c ${cases})
  string(REPLACE "|" ";" args "${c}")
  list(POP_FRONT args cmd)
  execute_process(COMMAND ${FXHOST} ${cmd} ${LIB} --out ${WORK}/never.png ${args}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE e)
  if(NOT (rc EQUAL 1 OR rc EQUAL 2) OR NOT e MATCHES "fxhost: ")
    message(FATAL_ERROR "fxhost ${cmd} ${args}: expected a clean refusal, got rc=${rc}\n${e}")
  endif()
  message(STATUS "${cmd} ${args}: ${e}")
endforeach()
if(EXISTS ${WORK}/never.png)
  message(FATAL_ERROR "a refused run wrote its output")
endif()

# A picture above --max-pixels is refused with a message naming the limit.
execute_process(COMMAND ${FXHOST} render ${LIB} --in ${out} --out ${WORK}/never.png --max-pixels 100
                RESULT_VARIABLE rc ERROR_VARIABLE e)
if(NOT rc EQUAL 1 OR NOT e MATCHES "above the limit of 100 pixels")
  message(FATAL_ERROR "fxhost render --max-pixels 100: expected a refusal naming the limit, got rc=${rc}\n${e}")
endif()
