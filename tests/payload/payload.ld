/* The payload kernel, linked for the Load address; its entry is its first byte. It has no
   writable data: its one table lives on the stack, which lies just above the image. */
ENTRY(payload_entry)
SECTIONS
{
    . = 0x80060000;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
    }
    .data : { *(.data .data.*) *(.sdata .sdata.*) }
    .bss : { *(.bss .bss.*) *(.sbss .sbss.*) *(COMMON) }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.got) *(.note*) }
}
ASSERT(SIZEOF(.data) == 0 && SIZEOF(.bss) == 0, "the payload must not have writable data")
