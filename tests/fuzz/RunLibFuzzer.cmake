# A short, seeded libFuzzer run: the entry's seeds are written as the starting corpus, then
# the fuzzer runs a fixed number of inputs. Any crash or failed check fails the test.
# LONG_INPUTS lets inputs grow to MAX_LEN at once: libFuzzer otherwise starts its length
# limit at the largest seed and raises it slowly, too slowly for a short run to reach long
# documents.
# The corpus goes into the run's own work folder when there is one, so that two runs of the
# suite from one build never remove each other's corpus.
if(DEFINED ENV{ONDRELL_TEST_WORKDIR} AND NOT "$ENV{ONDRELL_TEST_WORKDIR}" STREQUAL "")
  get_filename_component(_name ${CORPUS} NAME)
  set(CORPUS "$ENV{ONDRELL_TEST_WORKDIR}/fuzz-corpus/${_name}")
endif()
file(REMOVE_RECURSE ${CORPUS})
execute_process(COMMAND ${REPLAY} --write-seeds ${CORPUS} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "writing the seeds failed: ${rc}")
endif()
set(_options)
if(LONG_INPUTS)
  list(APPEND _options -len_control=0)
endif()
execute_process(COMMAND ${FUZZER} -seed=1 -runs=${RUNS} -max_len=${MAX_LEN} ${_options} ${CORPUS}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "libFuzzer reported a finding (exit ${rc})")
endif()
