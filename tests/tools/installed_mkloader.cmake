# mkloader installed and then moved elsewhere builds, through the installed add_loader_image of
# another project, the very image that this build tree makes for the same kernel and settings,
# and reads its loader objects from its own, moved installation.
#   cmake -DBUILD_DIR=... -DWORK=... -DGENERATOR=... -DKERNEL=... -DEXPECTED_ELF=...
#         -DEXPECTED_RAW=... -DMKLOADER=... -DCMAKE_FILE=... -DOBJECT=<loader-soc.o>
#         -P installed_mkloader.cmake
# (MKLOADER, CMAKE_FILE and OBJECT below the installation prefix.)
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}: failed (${status}):\n${out}${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/installed)
file(RENAME ${WORK}/installed ${WORK}/moved)
file(REAL_PATH ${WORK}/moved prefix)

set(project ${WORK}/project)
file(WRITE ${project}/CMakeLists.txt "
cmake_minimum_required(VERSION 3.20)
project(uses_the_loader NONE)
include(${prefix}/${CMAKE_FILE})
add_loader_image(NAME image KERNEL ${KERNEL}
                 OUTPUT_ELF \${CMAKE_BINARY_DIR}/image.elf OUTPUT_RAW \${CMAKE_BINARY_DIR}/image.bin)
")
run(${CMAKE_COMMAND} -S ${project} -B ${project}/build -G ${GENERATOR})
run(${CMAKE_COMMAND} --build ${project}/build)
foreach(pair elf:${EXPECTED_ELF} bin:${EXPECTED_RAW})
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 suffix)
  list(GET pair 1 expected)
  file(SHA256 ${project}/build/image.${suffix} built)
  file(SHA256 ${expected} wanted)
  if(NOT built STREQUAL wanted)
    message(FATAL_ERROR "${project}/build/image.${suffix} differs from ${expected}")
  endif()
endforeach()

# Without the object of the moved installation, the moved mkloader refuses: it reads no other.
file(REMOVE ${prefix}/${OBJECT})
execute_process(COMMAND ${prefix}/${MKLOADER} ${KERNEL} -o ${WORK}/refused.elf
                RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
set(refusal "mkloader: ${prefix}/${OBJECT}: the loader object for board soc cannot be read")
string(FIND "${err}" "${refusal}" at)
if(status EQUAL 0 OR NOT at EQUAL 0 OR EXISTS ${WORK}/refused.elf)
  message(FATAL_ERROR "without ${prefix}/${OBJECT}, mkloader exited ${status}: ${err}")
endif()
message(STATUS "the moved installation built the image of the build tree")
