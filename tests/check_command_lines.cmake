# Every program of ours reads its command line the same way: -h/--help
# anywhere prints its usage on stdout with exit status 0, and a refused line
# gives exit status 2 and exactly one line on stderr, "PROGRAM: ..." in the
# same words everywhere: an unknown option, a value missing at the end, a
# value out of range, the last written `--opt value` or `--opt=value` alike.
# BIN: the folder of the programs.

# Each row: program | arguments before the option | option (or a positional
# argument's name, its value then given in place) | a refused value | what
# the refusal says the option wants. Programs marked "?" are built only where
# their libraries are (GStreamer, OBS, fxhost live).
cmake_minimum_required(VERSION 3.25)

set(rows
  "fxhost|render x|--frames|0|a count from 1 to 100000"
  "fxhost|sheet x|--size|12x|WxH with sizes from 1 to 65536"
  "fxhost|check x|--minutes|-1|a number of minutes above 0 (at most a day)"
  "fxhost|live x|--port|65536|a port from 0 to 65535 (0: any free port)"
  "fxhost|info|||"
  "fxmodel|run kPersonSeg256|--max-pixels|1e13|a pixel count from 1 to 10^12"
  "fxmodel|info kFaceDet128|||"
  "fxconvert|convert m.tflite|||"
  "fxanalysis|handoff p.png|--max-pixels|1.5|a pixel count from 1 to 10^12"
  "fxanalysis|run f.rgba|--height|200|144 or 256"
  "soak|lib.so|--cycles|0|a cycle count from 1 to 10^12"
  "bench_nn||--busy|walk|spin or stream"
  "bench_nn||SECONDS|0|seconds above 0"
  "bench_plugin|lib.so|FRAMES|0|a frame count from 1 to 1000000"
  "bench_clip|lib.so|FRAMES|1.5|a frame count from 2 to 1000000"
  "bench_analysis||RUNS|-3|a number of runs from 1 to 1000000"
  "exp_check||--count|4294967297|a count from 1 to 2^32"
  "picture_diff|a.png b.png|TOLERANCE|256|a difference from 0 to 255"
  "?bench_live|fxhost lib.so|--rounds|x|a number of rounds from 0 to 1000"
  "?bench_gst||--frames|1|a frame count from 2 to 1000000"
  "?bench_obs||--seconds|0|seconds from 1 to 86400")

set(problems "")
set(helped "")

# Runs PROGRAM with the arguments; sets rc, out and err.
function(run)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  set(rc "${rc}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# A refusal: exit status 2 and exactly `expected` (one line) on stderr.
function(expect_refusal expected)
  run(${ARGN})
  string(REPLACE ";" " " line "${ARGN}")
  if(NOT rc EQUAL 2 OR NOT err STREQUAL "${expected}\n")
    set(problems "${problems}\n${line}: expected exit 2 and '${expected}', got exit ${rc}, stderr '${err}'" PARENT_SCOPE)
  endif()
endfunction()

foreach(row ${rows})
  string(REPLACE "|" ";" fields "${row}|")
  list(GET fields 0 name)
  list(GET fields 1 before)
  list(GET fields 2 option)
  list(GET fields 3 bad)
  list(GET fields 4 wants)
  set(optional FALSE)
  if(name MATCHES "^\\?")
    string(SUBSTRING "${name}" 1 -1 name)
    set(optional TRUE)
  endif()
  set(program ${BIN}/${name})
  if(NOT EXISTS ${program})
    if(NOT optional)
      set(problems "${problems}\n${name}: not built")
    endif()
    continue()
  endif()
  separate_arguments(before UNIX_COMMAND "${before}")
  # " for COMMAND" when the program has commands.
  set(for "")
  if(name MATCHES "^(fxhost|fxmodel|fxconvert|fxanalysis)$")
    list(GET before 0 command)
    set(for " for ${command}")
  endif()

  if(NOT name IN_LIST helped)
    list(APPEND helped ${name})
    run(${program} --help)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "^usage: ${name}")
      set(problems "${problems}\n${name} --help: exit ${rc}, stdout '${out}'")
    endif()
    # Anywhere on the line, before the refusals it would otherwise meet.
    run(${program} ${before} --no-such-option --help)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "^usage: ${name}")
      set(problems "${problems}\n${name} ... --help: exit ${rc}, stdout '${out}'")
    endif()
  endif()

  expect_refusal("${name}: unknown option --no-such-option${for}" ${program} ${before} --no-such-option 1)
  if(option MATCHES "^--")
    expect_refusal("${name}: ${option} needs a value" ${program} ${before} ${option})
    set(refused "${name}: ${option} wants ${wants}, got '${bad}'")
    expect_refusal("${refused}" ${program} ${before} ${option} ${bad})
    expect_refusal("${refused}" ${program} ${before} ${option}=${bad})
  elseif(option)
    expect_refusal("${name}: ${option} wants ${wants}, got '${bad}'" ${program} ${before} ${bad})
  endif()
endforeach()

# Commands: none, or one the program does not have.
foreach(name fxhost fxmodel fxconvert fxanalysis)
  run(${BIN}/${name})
  if(NOT rc EQUAL 2 OR NOT err MATCHES "^usage: ${name}")
    set(problems "${problems}\n${name} alone: expected the usage on stderr and exit 2, got ${rc}: '${err}'")
  endif()
  expect_refusal("${name}: unknown command 'frobnicate'" ${BIN}/${name} frobnicate)
endforeach()
# A list option takes one value each time: the argument after it is the
# plugin (which then is looked for, and not found).
run(${BIN}/fxhost render --in a.png nosuchplugin --out x.png)
if(NOT rc EQUAL 2 OR NOT err MATCHES "^fxhost: no file and no plugin named 'nosuchplugin'")
  set(problems "${problems}\nfxhost render --in a.png nosuchplugin: expected the plugin looked for, got ${rc}: '${err}'")
endif()
# The converter has one door: fxmodel says where it went.
expect_refusal("fxmodel: convert is fxconvert's job now: fxconvert convert MODEL.tflite --name NAME --out DIR"
  ${BIN}/fxmodel convert m.tflite --name kX --out dir)

if(problems)
  message(FATAL_ERROR "${problems}")
endif()
list(LENGTH rows n)
message(STATUS "${n} command-line rows refused alike")
