# The loader compiled for the target: big-endian MIPS32r2, freestanding C++, no PIC, no
# gp-relative data. Each source folder appends its target sources to the global property
# LOADER_TARGET_SOURCES; loader_target_objects() then builds one relocatable object per board
# profile, LOADER_OBJECT_<board>, which the image build links with a kernel's stream.

include(GNUInstallDirs)

find_program(LOADER_TARGET_CXX NAMES clang++ clang++-14 REQUIRED)
find_program(LOADER_LINKER NAMES ld.lld ld.lld-14 REQUIRED)

# The board profiles (platform/mips/board.h): each builds with -DLOADER_BOARD_<BOARD> into its own
# loader object, and mkloader --board takes exactly these names.
set(LOADER_BOARDS soc malta)

# mkloader finds the loader objects from its own place: installed, <bindir>/mkloader and
# <libdir>/<project>/loader-<board>.o, LOADER_OBJECT_DIR_FROM_MKLOADER apart (from the full paths,
# so that absolute install folders work as well).
set(LOADER_OBJECT_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/${PROJECT_NAME})
# The CMake package for other projects' builds (add_loader_image).
set(LOADER_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${PROJECT_NAME})
file(RELATIVE_PATH LOADER_OBJECT_DIR_FROM_MKLOADER ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/${PROJECT_NAME})
# In this build tree mkloader (in LOADER_MKLOADER_DIR) and the objects (in LOADER_OBJECT_DIR) lie as
# far apart, both inside it: mkloader in tools/, and when the way to the objects climbs more than
# one folder (an absolute bindir far from libdir), as many folders deeper, named as the last
# folders of bindir.
string(REGEX MATCH "^(\\.\\./)+" climb "${LOADER_OBJECT_DIR_FROM_MKLOADER}/")
cmake_path(ABSOLUTE_PATH climb BASE_DIRECTORY ${CMAKE_INSTALL_FULL_BINDIR} NORMALIZE
           OUTPUT_VARIABLE top)
cmake_path(RELATIVE_PATH CMAKE_INSTALL_FULL_BINDIR BASE_DIRECTORY ${top}
           OUTPUT_VARIABLE mkloader_dir)
string(REGEX REPLACE "^[^/]+" "tools" mkloader_dir "${mkloader_dir}")
set(LOADER_MKLOADER_DIR ${CMAKE_BINARY_DIR}/${mkloader_dir})
cmake_path(ABSOLUTE_PATH LOADER_OBJECT_DIR_FROM_MKLOADER BASE_DIRECTORY ${LOADER_MKLOADER_DIR}
           NORMALIZE OUTPUT_VARIABLE LOADER_OBJECT_DIR)
foreach(board ${LOADER_BOARDS})
  set(LOADER_OBJECT_${board} ${LOADER_OBJECT_DIR}/loader-${board}.o)
endforeach()

set(LOADER_TARGET_FLAGS
    --target=mips-unknown-elf -march=mips32r2 -EB -mabi=32
    -ffreestanding -fno-builtin -nostdlib -nostdinc++
    -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-pic -mno-abicalls -G0 -mno-check-zero-division -fomit-frame-pointer
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -ffunction-sections -fdata-sections
    -std=c++17 -Wall -Wextra -Werror)

# Let the delay-slot filler take an instruction from the block a branch goes to, which clang
# leaves off by default: most of the nops after branches go. Measured with clang 14 on the demo
# boot (bench_boot): 66.20 instructions per unpacked byte with it, 69.46 without; code of
# loader-soc.o 5,316 bytes with it, 5,496 without. The option is LLVM's own, not clang's, and may
# be renamed: a clang that refuses it builds without it.
set(delay_slot_option -disable-mips-df-succbb-search=false)
execute_process(
  COMMAND ${LOADER_TARGET_CXX} ${LOADER_TARGET_FLAGS} -mllvm ${delay_slot_option}
          -x c++ -c - -o /dev/null
  INPUT_FILE /dev/null RESULT_VARIABLE refused OUTPUT_QUIET ERROR_QUIET)
if(refused)
  message(STATUS "Target: ${LOADER_TARGET_CXX} refuses -mllvm ${delay_slot_option}, building "
                 "without it (more nops in delay slots: about 5% more boot time)")
else()
  list(APPEND LOADER_TARGET_FLAGS -mllvm ${delay_slot_option})
endif()

# The decoding loop is the boot's time; everything else runs once and is compiled for size.
set(LOADER_TARGET_SPEED_FLAGS -O2)
set(LOADER_TARGET_SIZE_FLAGS -Oz -fno-jump-tables)
set(LOADER_TARGET_SPEED_SOURCES unpack/decode_stream.cpp)

set(LOADER_TARGET_ASM_FLAGS
    --target=mips-unknown-elf -march=mips32r2 -EB -mabi=32 -fno-pic -mno-abicalls -G0
    -x assembler-with-cpp -Werror)

function(loader_add_target_sources)
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY LOADER_TARGET_SOURCES ${abs})
  endforeach()
endfunction()

# Called once every source folder has added its sources: the target loader_target_<board>
# builds LOADER_OBJECT_<board>.
function(loader_target_objects)
  get_property(sources GLOBAL PROPERTY LOADER_TARGET_SOURCES)
  foreach(board ${LOADER_BOARDS})
    string(TOUPPER ${board} define)
    set(dir ${CMAKE_BINARY_DIR}/target/${board})
    file(MAKE_DIRECTORY ${dir} ${LOADER_OBJECT_DIR})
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
        COMMAND ${LOADER_TARGET_CXX} ${flags} -DLOADER_BOARD_${define}
                -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/platform/mips
                -MD -MF ${obj}.d -c ${src} -o ${obj}
        DEPENDS ${src}
        DEPFILE ${obj}.d
        COMMENT "Target (${board}): ${rel}"
        VERBATIM)
      list(APPEND objects ${obj})
    endforeach()
    add_custom_command(
      OUTPUT ${LOADER_OBJECT_${board}}
      COMMAND ${LOADER_LINKER} -r -o ${LOADER_OBJECT_${board}} ${objects}
      DEPENDS ${objects}
      COMMENT "Target (${board}): loader-${board}.o"
      VERBATIM)
    add_custom_target(loader_target_${board} ALL DEPENDS ${LOADER_OBJECT_${board}})
    install(FILES ${LOADER_OBJECT_${board}} DESTINATION ${LOADER_OBJECT_INSTALL_DIR})
  endforeach()
endfunction()
