/*
 * A small program that proves the target harness itself: linked at 0x80060000 and entered there
 * by the first stage. It prints "ok\n" (LF then CR) through the UART at 0xB8020000 with a wait
 * before and after each byte, stores one word at 0x80070000, handles two cache lines there (data
 * before instruction) and synchronises; then, if a0 holds 'HALT', it ends in an endless loop,
 * otherwise it jumps to 0x80070000 with a0 to a3 untouched.
 */

#define UART        0xB8020000
#define LSR         0x14
#define THRE        0x20
#define KERNEL      0x80070000

    .set    noreorder
    .text
    .globl  program
program:
    lui     $s0, %hi(UART)
    la      $s1, message
next_char:
    lb      $t0, 0($s1)
    beqz    $t0, printed
     nop
    bal     put_char
     nop
    li      $t1, 10
    bne     $t0, $t1, advance
     nop
    li      $t0, 13
    bal     put_char
     nop
advance:
    b       next_char
     addiu  $s1, $s1, 1

put_char:
    lw      $t2, LSR($s0)
    andi    $t2, $t2, THRE
    beqz    $t2, put_char
     nop
    sw      $t0, 0($s0)
wait_empty:
    lw      $t2, LSR($s0)
    andi    $t2, $t2, THRE
    beqz    $t2, wait_empty
     nop
    jr      $ra
     nop

printed:
    .globl  program_main
program_main:
    li      $t3, KERNEL
    li      $t4, 0x11223344
    sw      $t4, 0($t3)
    cache   0x15, 0($t3)
    cache   0x10, 0($t3)
    cache   0x15, 32($t3)
    cache   0x10, 32($t3)
    sync
    li      $t5, 0x48414C54     /* 'HALT' */
    beq     $a0, $t5, stop
     nop
    jr      $t3
     nop
stop:
    b       stop
     nop

message:
    .asciz  "ok\n"
