# Regenerates the generated sources of opcua/ into OUT and fails when any differs from the
# committed file. Run by the target check-generated:
#   cmake -DPYTHON=... -DSOURCE=<opcua folder> -DNODESETS=<folder> -DOUT=<folder> -P CheckGenerated.cmake
set(generated
  statuscodes.h statuscode_names.cpp
  ua/datatypeid.h ua/objectid.h ua/objecttypeid.h ua/referencetypeid.h ua/variableid.h
  ua/variabletypeid.h
  enums.h structures.h structures.cpp requests.h requests.cpp
  ns0_table.cpp)

foreach(input ${NODESETS}/Opc.Ua.Types.bsd ${NODESETS}/Opc.Ua.NodeSet2.xml)
  if(NOT EXISTS ${input})
    message(FATAL_ERROR "${input} is missing: scripts/setup installs the interop test packages")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
macro(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endmacro()
run(${PYTHON} ${SOURCE}/tools/gen_ids.py ${OUT})
run(${PYTHON} ${SOURCE}/tools/gen_types.py ${NODESETS}/Opc.Ua.Types.bsd ${OUT})
execute_process(COMMAND ${PYTHON} ${SOURCE}/tools/ns0_generate.py ${NODESETS}/Opc.Ua.NodeSet2.xml
  OUTPUT_FILE ${OUT}/ns0_table.cpp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ns0_generate.py failed")
endif()

set(differ)
foreach(f ${generated})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SOURCE}/${f} ${OUT}/${f}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(APPEND differ ${f})
  endif()
endforeach()
if(differ)
  message(FATAL_ERROR "generated files differ from the committed ones: ${differ} "
    "(compare with ${OUT})")
endif()
message(STATUS "generated files match the committed ones")
