# add_loader_image(NAME <target> KERNEL <file> [BOARD soc|malta] [LC n] [LP n] [PB n] [DICT n]
#                  [PRESET n] OUTPUT_ELF <file> [OUTPUT_RAW <file>])
#
# Builds a loader image for KERNEL with mkloader, the way users build one, as the target NAME
# (part of the default build). A relative KERNEL is taken from the current source folder, relative
# outputs go into the current build folder. In this project's own build it runs the mkloader target
# over the objects of loader_target_<board>; installed, the package configuration beside this file
# (tarvel_loaderConfig.cmake) gives the places of that installation's mkloader and loader objects,
# also to a build that includes this file itself.
if(NOT DEFINED LOADER_MKLOADER AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/tarvel_loaderConfig.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/tarvel_loaderConfig.cmake)
  return()
endif()
if(NOT DEFINED LOADER_MKLOADER)
  set(LOADER_MKLOADER mkloader)
endif()

function(add_loader_image)
  cmake_parse_arguments(IMG "" "NAME;KERNEL;BOARD;LC;LP;PB;DICT;PRESET;OUTPUT_ELF;OUTPUT_RAW" ""
                        ${ARGN})
  if(NOT IMG_NAME OR NOT IMG_KERNEL OR NOT IMG_OUTPUT_ELF)
    message(FATAL_ERROR "add_loader_image: NAME, KERNEL and OUTPUT_ELF are required")
  endif()
  if(NOT IMG_BOARD)
    set(IMG_BOARD soc)
  endif()
  cmake_path(ABSOLUTE_PATH IMG_KERNEL BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
  cmake_path(ABSOLUTE_PATH IMG_OUTPUT_ELF BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} NORMALIZE)
  if(IMG_OUTPUT_RAW)
    cmake_path(ABSOLUTE_PATH IMG_OUTPUT_RAW BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} NORMALIZE)
  endif()
  set(args ${IMG_KERNEL} -o ${IMG_OUTPUT_ELF} --board ${IMG_BOARD})
  set(outputs ${IMG_OUTPUT_ELF})
  if(IMG_OUTPUT_RAW)
    list(APPEND args --raw ${IMG_OUTPUT_RAW})
    list(APPEND outputs ${IMG_OUTPUT_RAW})
  endif()
  foreach(opt LC LP PB DICT PRESET)
    if(DEFINED IMG_${opt})
      string(TOLOWER ${opt} flag)
      list(APPEND args --${flag} ${IMG_${opt}})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${LOADER_MKLOADER} ${args}
    DEPENDS ${LOADER_MKLOADER} ${IMG_KERNEL} ${LOADER_OBJECT_${IMG_BOARD}}
    COMMENT "Loader image ${IMG_NAME} (${IMG_BOARD})"
    VERBATIM)
  add_custom_target(${IMG_NAME} ALL DEPENDS ${outputs})
  if(TARGET loader_target_${IMG_BOARD})
    add_dependencies(${IMG_NAME} loader_target_${IMG_BOARD})
  endif()
endfunction()
