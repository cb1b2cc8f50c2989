ENTRY(bios_stub)
SECTIONS
{
    . = 0xBFC00000;
    .text : { KEEP(*(.text.stub)) *(.text .text.*) }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.got) *(.note*) }
}
