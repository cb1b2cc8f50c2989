// Entry of the payload kernel. The loader (or any first-stage boot loader) jumps to the first
// byte with the boot arguments in a0 to a3. The first instructions take the CP0 Count, Status
// and Config before anything else runs; the header that the host build patches follows at
// offset 0x10 (see payload_format.h).
#include "payload_format.h"

        .set    noreorder
        .section .text.entry, "ax"
        .globl  payload_entry
payload_entry:
        mfc0    $8, $9                  // t0 = Count, as found on entry
        mfc0    $9, $12                 // t1 = Status
        b       1f
        mfc0    $10, $16                // t2 = Config (delay slot)

        // Header, patched by payload_pack after linking.
        .globl  payload_header
payload_header:
        .word   PAYLOAD_MAGIC
        .word   0                       // image size in bytes, padding included
        .word   0                       // CRC-32 of the image with this word as zero
        .word   0                       // reserved

1:      // The stack lies just above the image: the image size comes from the header.
        la      $11, payload_entry
        la      $12, payload_header
        lw      $12, PAYLOAD_SIZE_OFFSET - PAYLOAD_MAGIC_OFFSET($12)
        addu    $11, $11, $12
        addiu   $11, $11, 15
        li      $12, ~15
        and     $11, $11, $12
        li      $12, PAYLOAD_STACK_SIZE
        addu    $sp, $11, $12
        addiu   $sp, $sp, -32
        sw      $8, 16($sp)             // fifth to seventh arguments: count, status, config
        sw      $9, 20($sp)
        jal     payload_main
        sw      $10, 24($sp)            // (delay slot)

        // payload_main powers the board off; should that not take, stay here.
2:      b       2b
        nop
