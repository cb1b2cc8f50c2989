/*
 * startup: the loader's entry point, the image's first instruction.
 *
 * Entered by the first-stage boot loader's jump with the boot arguments in a0 to a3, which are
 * never touched here. Puts coprocessor 0 in order, finds where it runs, copies the whole image
 * to the Run address unless it already runs there (with cache maintenance over the copy),
 * zeroes the Variables area, sets the stack and jumps to unpack_and_start at its run address.
 *
 * Position independent up to the final jump: the only absolute addresses used are link-time
 * ones (the return point, the copy's bounds, the Variables area, the initial stack pointer, the
 * jump target). No stack, no calls; working values live in t0..t9.
 */

#include "cache_ops.h"

#define CP0_WATCHLO  $18
#define CP0_WATCHHI  $19
#define CP0_CAUSE    $13
#define CP0_STATUS   $12
#define CP0_CONFIG   $16
#define CP0_COUNT    $9
#define CP0_COMPARE  $11

#define STATUS_CU0_AND_LOW_BITS 0x1000001F  /* CU0, KSU, ERL, EXL, IE */
#define STATUS_LOW_BITS         0x1F
#define CONFIG_K0_MASK          7
#define CONFIG_K0_WRITEBACK     3           /* cacheable, noncoherent, write-back */


    .section .startup, "ax", @progbits
    .set    noreorder
    .globl  startup
    .type   startup, @function
    .ent    startup
startup:
    /* Coprocessor 0: watch point off, Cause cleared. */
    mtc0    $zero, CP0_WATCHLO
    mtc0    $zero, CP0_WATCHHI
    mtc0    $zero, CP0_CAUSE

    /* Status: CU0 set, kernel mode, ERL, EXL and IE cleared, in one write. */
    mfc0    $t0, CP0_STATUS
    li      $t1, STATUS_CU0_AND_LOW_BITS
    or      $t0, $t0, $t1
    xori    $t0, $t0, STATUS_LOW_BITS
    mtc0    $t0, CP0_STATUS
    ehb

    /* Config: kseg0 cacheable, write-back. */
    mfc0    $t0, CP0_CONFIG
    li      $t1, ~CONFIG_K0_MASK
    and     $t0, $t0, $t1
    ori     $t0, $t0, CONFIG_K0_WRITEBACK
    mtc0    $t0, CP0_CONFIG

    /* Timer: Count restarts from 0, a pending timer interrupt is withdrawn. */
    mtc0    $zero, CP0_COUNT
    mtc0    $zero, CP0_COMPARE
    ehb

    /* Position check: ra = where the return point runs now. */
    bal     return_point
     nop
return_point:
    la      $t0, return_point           /* its link-time address */
    subu    $t1, $ra, $t0               /* displacement */
    la      $t3, startup                /* the Run address: the copy's destination */
    beqz    $t1, zero_variables
     addu   $t2, $t3, $t1               /* source: the image where it was entered */

    /* Self-copy, lowest address first, while destination < Variables area start (signed). */
    la      $t4, _variables_start
copy_word:
    lw      $t5, 0($t2)
    addiu   $t3, $t3, 4
    sw      $t5, -4($t3)
    slt     $t6, $t3, $t4
    bnez    $t6, copy_word
     addiu  $t2, $t2, 4

    /* Write back the data cache and invalidate the instruction cache over the copy. */
    la      $t3, startup
    li      $t7, -CACHE_LINE_SIZE
    and     $t3, $t3, $t7               /* first line */
    and     $t4, $t4, $t7               /* end: the Variables area start, aligned down */
    beq     $t3, $t4, copy_done
     nop
cache_line:
    cache   CACHE_HIT_WRITEBACK_INV_D, 0($t3)
    cache   CACHE_HIT_INVALIDATE_I, 0($t3)
    addiu   $t3, $t3, CACHE_LINE_SIZE
    bne     $t3, $t4, cache_line
     nop
copy_done:
    sync

    /* Zero the seven words of the Variables area. */
zero_variables:
    la      $t3, _variables_start
    la      $t4, _variables_end
zero_word:
    sw      $zero, 0($t3)
    addiu   $t3, $t3, 4
    bne     $t3, $t4, zero_word
     nop

    /* The stack, from the initial stack pointer that the linker script sets below its top. */
    la      $sp, _initial_stack_pointer

    /* Into the copy at the Run address; a0 to a3 as the boot loader left them. */
    la      $t9, unpack_and_start
    jr      $t9
     nop
    .end    startup
    .size   startup, . - startup
