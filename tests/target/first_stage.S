/*
 * The first-stage boot loader as the target tests play it, linked at 0x80001000, below the Load
 * address where nothing of the loader lives.
 *
 * stub (offset 0x000): takes its values from the parameter block, writes Status, Config, WatchLo,
 *   WatchHi and Cause, reads all seven start-up registers back into the entry report (so that a
 *   test knows what the emulated CPU really held at entry), loads a0 to a3 and jumps to the entry.
 * probe (offset 0x400): run by the harness in place of the kernel once the kernel's entry is
 *   reached; reads the same seven registers into the kernel report and ends at probe_done
 *   (offset 0x500), where the harness stops.
 */

#define PARAMS      0x80001800   /* a0, a1, a2, a3, Status, Config, WatchLo, WatchHi, Cause, entry */
#define ENTRY_REPORT  0x100      /* from PARAMS: Status, Config, WatchLo, WatchHi, Cause, Count, Compare */
#define KERNEL_REPORT 0x200

/* Status, Config, WatchLo, WatchHi, Cause, Count and Compare into the report at \base. */
    .macro  REPORT_CP0 base
    mfc0    $t1, $12
    sw      $t1, 0(\base)
    mfc0    $t1, $16
    sw      $t1, 4(\base)
    mfc0    $t1, $18
    sw      $t1, 8(\base)
    mfc0    $t1, $19
    sw      $t1, 12(\base)
    mfc0    $t1, $13
    sw      $t1, 16(\base)
    mfc0    $t1, $9
    sw      $t1, 20(\base)
    mfc0    $t1, $11
    sw      $t1, 24(\base)
    .endm

    .set    noreorder
    .text
    .globl  stub
stub:
    lui     $t0, %hi(PARAMS)
    addiu   $t0, $t0, %lo(PARAMS)
    lw      $t1, 16($t0)
    mtc0    $t1, $12            /* Status */
    ehb
    lw      $t1, 20($t0)
    mtc0    $t1, $16            /* Config */
    lw      $t1, 24($t0)
    mtc0    $t1, $18            /* WatchLo */
    lw      $t1, 28($t0)
    mtc0    $t1, $19            /* WatchHi */
    lw      $t1, 32($t0)
    mtc0    $t1, $13            /* Cause */
    ehb
    addiu   $t2, $t0, ENTRY_REPORT
    REPORT_CP0 $t2
    lw      $t9, 36($t0)
    lw      $a0, 0($t0)
    lw      $a1, 4($t0)
    lw      $a2, 8($t0)
    jr      $t9
     lw     $a3, 12($t0)

    .org    0x400
probe:
    lui     $t0, %hi(PARAMS)
    addiu   $t0, $t0, %lo(PARAMS)
    addiu   $t2, $t0, KERNEL_REPORT
    REPORT_CP0 $t2

    .org    0x500
probe_done:
    b       probe_done
     nop
