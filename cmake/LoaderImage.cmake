# add_loader_image(NAME <target> KERNEL <file> [BOARD soc|malta] [LC n] [LP n] [PB n] [DICT n]
#                  [PRESET n] OUTPUT_ELF <file> [OUTPUT_RAW <file>])
#
# Builds a loader image for KERNEL with the mkloader of this build, the way users build one, as
# the target NAME (part of the default build).
function(add_loader_image)
  cmake_parse_arguments(IMG "" "NAME;KERNEL;BOARD;LC;LP;PB;DICT;PRESET;OUTPUT_ELF;OUTPUT_RAW" ""
                        ${ARGN})
  if(NOT IMG_NAME OR NOT IMG_KERNEL OR NOT IMG_OUTPUT_ELF)
    message(FATAL_ERROR "add_loader_image: NAME, KERNEL and OUTPUT_ELF are required")
  endif()
  if(NOT IMG_BOARD)
    set(IMG_BOARD soc)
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
  set(object ${CMAKE_BINARY_DIR}/target/loader-${IMG_BOARD}.o)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND mkloader ${args}
    DEPENDS mkloader ${IMG_KERNEL} ${object}
    COMMENT "Loader image ${IMG_NAME} (${IMG_BOARD})"
    VERBATIM)
  add_custom_target(${IMG_NAME} ALL DEPENDS ${outputs})
  # The loader objects' targets are made at the end of the top-level CMakeLists.txt.
  # (EVAL, so that the arguments are this call's values, not those at the deferred time.)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _loader_image_after_objects [[${IMG_NAME}]] [[${IMG_BOARD}]])")
endfunction()

function(_loader_image_after_objects name board)
  if(TARGET loader_target_${board})
    add_dependencies(${name} loader_target_${board})
  endif()
endfunction()
