// A stand-in loader for link tests: startup loads every address that the linker script
// defines, in a known order, so that the test reads them back from the code.
        .set noreorder
        .section .startup,"ax",@progbits
        .globl startup
startup:
        lui     $8, %hi(_stream_start)
        addiu   $8, $8, %lo(_stream_start)
        lui     $9, %hi(_image_end)
        addiu   $9, $9, %lo(_image_end)
        lui     $10, %hi(_variables_start)
        addiu   $10, $10, %lo(_variables_start)
        lui     $11, %hi(_variables_end)
        addiu   $11, $11, %lo(_variables_end)
        lui     $12, %hi(_stack_top)
        addiu   $12, $12, %lo(_stack_top)
        lui     $29, %hi(_initial_stack_pointer)
        addiu   $29, $29, %lo(_initial_stack_pointer)
        lui     $13, %hi(_workspace_start)
        addiu   $13, $13, %lo(_workspace_start)
        j       fixture_main
        nop

        .text
        .globl fixture_main
fixture_main:
        lui     $14, %hi(fixture_text)
        addiu   $14, $14, %lo(fixture_text)
1:      b       1b
        nop

        .section .rodata.str1.1,"aMS",@progbits,1
fixture_text:
        .asciz  "fixture\n"

#ifdef FIXTURE_DATA
        .data
        .globl fixture_counter
fixture_counter:
        .word   fixture_text
        .text
        lui     $15, %hi(fixture_counter)
#endif

#ifdef FIXTURE_UNDEFINED
        .text
        jal     fixture_missing
        nop
#endif
