# The loader compiled for the target: big-endian MIPS32r2, freestanding C++, no PIC, no
# gp-relative data. Each source folder appends its target sources to the global property
# LOADER_TARGET_SOURCES; loader_target_objects() then builds one relocatable object per board
# profile, target/loader-<board>.o, which the image build links with a kernel's stream.

find_program(LOADER_TARGET_CXX NAMES clang++ clang++-14 REQUIRED)
find_program(LOADER_LINKER NAMES ld.lld ld.lld-14 REQUIRED)

set(LOADER_TARGET_FLAGS
    --target=mips-unknown-elf -march=mips32r2 -EB -mabi=32
    -ffreestanding -fno-builtin -nostdlib -nostdinc++
    -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-pic -mno-abicalls -G0 -mno-check-zero-division -fomit-frame-pointer
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -ffunction-sections -fdata-sections
    -std=c++17 -Wall -Wextra -Werror
    # Let the delay-slot filler take an instruction from the block a branch goes to, which
    # clang leaves off by default: most of the nops after branches go.
    -mllvm -disable-mips-df-succbb-search=false)

# The decoding loop is the boot's time; everything else runs once and is compiled for size.
set(LOADER_TARGET_SPEED_FLAGS -O2)
set(LOADER_TARGET_SIZE_FLAGS -Oz -fno-jump-tables)
set(LOADER_TARGET_SPEED_SOURCES unpack/decode_stream.cpp)

set(LOADER_TARGET_ASM_FLAGS
    --target=mips-unknown-elf -march=mips32r2 -EB -mabi=32 -fno-pic -mno-abicalls -G0
    -x assembler-with-cpp -Werror)

set(LOADER_BOARDS soc malta)
set(LOADER_BOARD_DEFINE_soc LOADER_BOARD_SOC)
set(LOADER_BOARD_DEFINE_malta LOADER_BOARD_MALTA)

function(loader_add_target_sources)
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY LOADER_TARGET_SOURCES ${abs})
  endforeach()
endfunction()

function(loader_target_objects)
  get_property(sources GLOBAL PROPERTY LOADER_TARGET_SOURCES)
  if(NOT sources)
    return()
  endif()
  foreach(board ${LOADER_BOARDS})
    set(dir ${CMAKE_BINARY_DIR}/target/${board})
    file(MAKE_DIRECTORY ${dir})
    set(objects)
    foreach(src ${sources})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
      string(REPLACE "/" "_" stem ${rel})
      set(obj ${dir}/${stem}.o)
      if(src MATCHES "\\.S$")
        set(flags ${LOADER_TARGET_ASM_FLAGS})
      elseif(rel IN_LIST LOADER_TARGET_SPEED_SOURCES)
        set(flags ${LOADER_TARGET_FLAGS} ${LOADER_TARGET_SPEED_FLAGS})
      else()
        set(flags ${LOADER_TARGET_FLAGS} ${LOADER_TARGET_SIZE_FLAGS})
      endif()
      add_custom_command(
        OUTPUT ${obj}
        COMMAND ${LOADER_TARGET_CXX} ${flags} -D${LOADER_BOARD_DEFINE_${board}}
                -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/platform/mips
                -MD -MF ${obj}.d -c ${src} -o ${obj}
        DEPENDS ${src}
        DEPFILE ${obj}.d
        COMMENT "Target (${board}): ${rel}"
        VERBATIM)
      list(APPEND objects ${obj})
    endforeach()
    set(out ${CMAKE_BINARY_DIR}/target/loader-${board}.o)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${LOADER_LINKER} -r -o ${out} ${objects}
      DEPENDS ${objects}
      COMMENT "Target (${board}): loader-${board}.o"
      VERBATIM)
    add_custom_target(loader_target_${board} ALL DEPENDS ${out})
    set(LOADER_TARGET_OBJECT_${board} ${out} PARENT_SCOPE)
  endforeach()
endfunction()
