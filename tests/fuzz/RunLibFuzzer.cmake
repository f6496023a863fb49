# A short, seeded libFuzzer run: the entry's seeds are written as the starting corpus, then
# the fuzzer runs a fixed number of inputs. Any crash or failed check fails the test.
file(REMOVE_RECURSE ${CORPUS})
execute_process(COMMAND ${REPLAY} --write-seeds ${CORPUS} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "writing the seeds failed: ${rc}")
endif()
execute_process(COMMAND ${FUZZER} -seed=1 -runs=${RUNS} -max_len=${MAX_LEN} ${CORPUS}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "libFuzzer reported a finding (exit ${rc})")
endif()
