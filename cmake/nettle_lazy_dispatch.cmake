# Writes a copy of Nettle's archive whose code-choosing object ("fat" build: fat-x86_64.o and the
# like) has no static constructor, so that the program pays for choosing nothing until it first
# hashes with one of the functions that object dispatches.
#
# Nettle's fat build picks among its implementations (plain C, SSE2, SHA and AES instructions) by
# asking the processor, from a constructor that runs at every start. Each dispatched function also
# starts out pointing at a stub that makes the same choice on its first call (the library's path for
# systems without constructors), so without the constructor the choice is made on first use; the
# choice is the same. On this kind of virtual machine every CPUID instruction traps to the host, and
# the constructor's questions were a twentieth of a single-file analysis that never hashes with them.
#
# cmake -DINPUT=libnettle.a -DOUTPUT=.../libnettle.a -DAR=ar -DOBJCOPY=objcopy -P nettle_lazy_dispatch.cmake
foreach(variable INPUT OUTPUT AR OBJCOPY)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "nettle_lazy_dispatch.cmake needs -D${variable}=...")
  endif()
endforeach()

get_filename_component(work "${OUTPUT}" DIRECTORY)
set(work "${work}/members")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
file(COPY_FILE "${INPUT}" "${OUTPUT}.part")

execute_process(COMMAND "${AR}" t "${OUTPUT}.part" OUTPUT_VARIABLE members RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${AR} could not list ${INPUT}")
endif()
string(REGEX MATCHALL "fat-[^\n]*\\.o" dispatchers "${members}")
foreach(member IN LISTS dispatchers)
  execute_process(COMMAND "${AR}" x "${OUTPUT}.part" "${member}" WORKING_DIRECTORY "${work}" RESULT_VARIABLE failed)
  if(NOT failed)
    execute_process(COMMAND "${OBJCOPY}" --remove-section=.init_array --remove-section=.ctors "${member}"
                    WORKING_DIRECTORY "${work}" RESULT_VARIABLE failed)
  endif()
  if(NOT failed)
    execute_process(COMMAND "${AR}" rs "${OUTPUT}.part" "${member}" WORKING_DIRECTORY "${work}" RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "could not take the constructor out of ${member} of ${INPUT}")
  endif()
endforeach()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
file(REMOVE_RECURSE "${work}")
