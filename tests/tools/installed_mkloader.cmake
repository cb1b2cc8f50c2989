# An installed mkloader builds, through the CMake package that it is installed with, the very image
# that this build tree's mkloader makes for the same kernel and settings, and reads its loader
# objects from its own installation only. The other project is the README's lines as they stand,
# in a subfolder of a project built out of source, with the kernel `vmlinux.bin` beside them.
#
# The installation, by INSTALL:
#   moved          this build tree installed into a prefix that is then moved (MKLOADER and
#                  OBJECT: their places below the prefix);
#   absolute_dirs  the project configured afresh in WORK/build with absolute install folders,
#                  bindir WORK/tools/bin outside the prefix WORK/prefix and libdir inside it,
#                  built (the way from bindir to the objects climbs two folders, which from the
#                  build's tools/ would lead out into WORK: nothing may appear there) and installed
#                  where it was configured to go.
#
#   cmake -DINSTALL=moved|absolute_dirs -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK=... -DGENERATOR=...
#         -DKERNEL=... -DBUILD_MKLOADER=... -DMKLOADER=... -DOBJECT=<loader-soc.o> -DREADME=...
#         -P installed_mkloader.cmake
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}: failed (${status}):\n${out}${err}")
  endif()
endfunction()

# The real path, as mkloader names the objects from its own.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(REAL_PATH ${WORK} WORK)
if(INSTALL STREQUAL "moved")
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/installed)
  file(RENAME ${WORK}/installed ${WORK}/moved)
  set(prefix ${WORK}/moved)
  set(mkloader ${prefix}/${MKLOADER})
  set(object ${prefix}/${OBJECT})
elseif(INSTALL STREQUAL "absolute_dirs")
  set(prefix ${WORK}/prefix)
  set(build ${WORK}/build)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
      -DCMAKE_INSTALL_PREFIX=${prefix} -DCMAKE_INSTALL_BINDIR=${WORK}/tools/bin
      -DCMAKE_INSTALL_LIBDIR=${prefix}/lib)
  run(${CMAKE_COMMAND} --build ${build} --parallel 4
      --target mkloader loader_target_soc loader_target_malta)
  file(GLOB written RELATIVE ${WORK} ${WORK}/*)
  if(NOT written STREQUAL "build")
    message(FATAL_ERROR "the build with absolute install folders wrote outside ${build}: "
                        "${written}")
  endif()
  run(${CMAKE_COMMAND} --install ${build})
  set(mkloader ${WORK}/tools/bin/mkloader)
  set(object ${prefix}/lib/tarvel_loader/loader-soc.o)
else()
  message(FATAL_ERROR "INSTALL=${INSTALL}: moved or absolute_dirs")
endif()

# The README's lines, from `find_package(tarvel_loader` to the end of their indented block.
file(READ ${README} readme)
if(NOT readme MATCHES "\n    (find_package\\(tarvel_loader[^\n]*\n(    [^\n]*\n)*)")
  message(FATAL_ERROR "${README}: no find_package(tarvel_loader ...) block")
endif()
string(REPLACE "\n    " "\n" lines "${CMAKE_MATCH_1}")

set(project ${WORK}/project)
file(WRITE ${project}/CMakeLists.txt "cmake_minimum_required(VERSION 3.20)
project(uses_the_loader NONE)
add_subdirectory(firmware)
")
file(WRITE ${project}/firmware/CMakeLists.txt "${lines}")
file(COPY_FILE ${KERNEL} ${project}/firmware/vmlinux.bin)
run(${CMAKE_COMMAND} -S ${project} -B ${WORK}/project-build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK}/project-build)

# The same image from this build tree's mkloader, with the README's settings.
run(${BUILD_MKLOADER} ${KERNEL} -o ${WORK}/expected.elf --raw ${WORK}/expected.bin --board malta)
foreach(suffix elf bin)
  set(built ${WORK}/project-build/firmware/loader.${suffix})
  if(NOT EXISTS ${built})
    message(FATAL_ERROR "${built}: not built")
  endif()
  file(SHA256 ${built} built_sum)
  file(SHA256 ${WORK}/expected.${suffix} expected_sum)
  if(NOT built_sum STREQUAL expected_sum)
    message(FATAL_ERROR "${built} differs from this build tree's image")
  endif()
endforeach()

# Without the object of its installation, the installed mkloader refuses: it reads no other.
file(REMOVE ${object})
execute_process(COMMAND ${mkloader} ${KERNEL} -o ${WORK}/refused.elf
                RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
set(refusal "mkloader: ${object}: the loader object for board soc cannot be read")
string(FIND "${err}" "${refusal}" at)
if(status EQUAL 0 OR NOT at EQUAL 0 OR EXISTS ${WORK}/refused.elf)
  message(FATAL_ERROR "without ${object}, mkloader exited ${status}: ${err}")
endif()
message(STATUS "the installation (${INSTALL}) built the image of the build tree")
