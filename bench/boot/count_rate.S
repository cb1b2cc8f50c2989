// Calibration for the boot benchmark, run as QEMU Malta's -bios image: zeroes CP0 Count, runs a
// loop of exactly 3 * LOOPS + 2 instructions, reads Count and prints it as eight hex digits on
// the CBUS UART, then resets the board (QEMU exits under -no-reboot). Under -icount the ratio
// gives the guest instructions per Count tick.
#define LOOPS 10000000

        .set    noreorder
        .section .text.stub, "ax"
        .globl  bios_stub
bios_stub:
        b       1f
        nop
        .word   0, 0, 0, 0, 0, 0        // 0x08 to 0x1F: the board ID lands at 0x10

1:      mtc0    $0, $9
        ehb
        li      $8, LOOPS               // lui + ori
2:      addiu   $8, $8, -1
        bnez    $8, 2b
        nop
        mfc0    $9, $9

        li      $10, 0xBF000900         // UART
        li      $11, 28
3:      srlv    $12, $9, $11
        andi    $12, $12, 15
        sltiu   $13, $12, 10
        bnez    $13, 4f
        addiu   $12, $12, '0'
        addiu   $12, $12, 'a' - '0' - 10
4:      lw      $13, 0x28($10)
        andi    $13, $13, 0x20
        beqz    $13, 4b
        nop
        sw      $12, 0($10)
        bnez    $11, 3b
        addiu   $11, $11, -4
        li      $12, '\n'
5:      lw      $13, 0x28($10)
        andi    $13, $13, 0x20
        beqz    $13, 5b
        nop
        sw      $12, 0($10)

        li      $10, 0xBF000500         // soft reset
        li      $11, 0x42
        sw      $11, 0($10)
6:      b       6b
        nop
