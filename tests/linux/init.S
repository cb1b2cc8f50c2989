/*
 * The Linux test kernel's init: a static MIPS o32 program of raw system calls, no C library.
 * It writes one line on /dev/console and powers the machine off; should the power-off return,
 * it exits, and the kernel reports the death of init.
 */
#define SYS_exit    4001
#define SYS_write   4004
#define SYS_open    4005
#define SYS_reboot  4088

#define O_WRONLY    0x0001
#define O_NOCTTY    0x0800

#define REBOOT_MAGIC1     0xfee1dead
#define REBOOT_MAGIC2     0x28121969
#define REBOOT_POWER_OFF  0x4321fedc

    .text
    .globl  __start
__start:
    la      $a0, console
    li      $a1, O_WRONLY | O_NOCTTY
    li      $v0, SYS_open
    syscall
    bnez    $a3, give_up        /* a3 set: v0 is the error number */

    move    $a0, $v0
    la      $a1, line
    li      $a2, line_end - line
    li      $v0, SYS_write
    syscall

    li      $a0, REBOOT_MAGIC1
    li      $a1, REBOOT_MAGIC2
    li      $a2, REBOOT_POWER_OFF
    li      $v0, SYS_reboot
    syscall

give_up:
    li      $a0, 1
    li      $v0, SYS_exit
    syscall

    .section .rodata
console:
    .asciz  "/dev/console"
line:
    .ascii  "init: Linux test kernel up, powering off\n"
line_end:
