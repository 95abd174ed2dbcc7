/* control-panel's code layout (lld, with the start-up functions first in .text by
   control-panel.order): the loader's and the C library's entry points into the program, .init,
   .fini and the PLT stubs through which every call into the C library goes, are put in front of
   .text instead of after it, so that they sit beside the start-up functions. A start then
   touches one stretch of code at the beginning of the code segment, not that stretch and the
   segment's end as well: the kernel maps a touched file page with its neighbours (fault-around,
   large page-cache folios), so each stretch costs up to 64 KiB or more of resident memory. An
   INSERT script: the rest of the layout stays lld's own. */
SECTIONS {
  .init : { KEEP(*(SORT_NONE(.init))) }
  .fini : { KEEP(*(SORT_NONE(.fini))) }
  .plt : { *(.plt) }
} INSERT BEFORE .text;
