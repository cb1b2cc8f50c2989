// A first-stage boot loader for QEMU's Malta, run from the reset vector (0xBFC00000, uncached)
// as the -bios image: it leaves the processor as a careless first stage might (Status with
// BEV, all interrupt masks, user KSU, EXL, ERL and IE set; kseg0 uncached), sets a0 to a3 to
// the boot arguments the build chose and jumps to STUB_ENTRY, where QEMU's loader device put
// the raw image.
// Malta writes its board ID over the word at offset 0x10 of the -bios image, so the code jumps
// over the words 0x08 to 0x1F.
// The build defines STUB_ENTRY and STUB_A0 to STUB_A3.
#if !defined(STUB_ENTRY) || !defined(STUB_A0) || !defined(STUB_A1) || !defined(STUB_A2) || \
    !defined(STUB_A3)
#error "STUB_ENTRY and STUB_A0 to STUB_A3 must be defined"
#endif

#define STUB_STATUS 0x0040FF17
#define STUB_K0 2

        .set    noreorder
        .section .text.stub, "ax"
        .globl  bios_stub
bios_stub:
        b       1f
        nop
        .word   0, 0, 0, 0, 0, 0        // 0x08 to 0x1F: the board ID lands at 0x10

1:      mfc0    $8, $16                 // Config: K0 = 2, uncached
        li      $9, ~7
        and     $8, $8, $9
        ori     $8, $8, STUB_K0
        mtc0    $8, $16
        li      $8, STUB_STATUS
        mtc0    $8, $12
        ehb
        li      $4, STUB_A0
        li      $5, STUB_A1
        li      $6, STUB_A2
        li      $7, STUB_A3
        li      $8, STUB_ENTRY
        jr      $8
        nop
