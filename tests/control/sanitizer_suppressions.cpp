// Sanitizer findings inside libraries the control's tests run through but
// the sanitizers cannot see into: the text stack (the video window's texts,
// the on-screen texts), libpulse (sound and talk) and cairo (drawing). The
// reasons are the ones given in tests/gfx/text_sanitizer_suppressions.cpp,
// tests/audio/tsan_suppressions.cpp and tests/soak/soak_main.cpp (cairo
// hands its pools of freed objects between threads with atomic operations
// of its own, which the thread checker cannot see: the overlay draws on the
// window thread while the player blits on its decode thread); a program can
// carry only one list of each kind, so the control's tests carry them all
// here. Only frames inside those libraries, and for cairo only the C
// library calls cairo itself makes, are suppressed.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:libpangoft2-1.0.so\n"
         "race:libpango-1.0.so\n"
         "race:libfontconfig.so\n"
         "race:libglib-2.0.so\n"
         "race:libharfbuzz.so\n"
         "race:pa_iochannel_read_with_ancil_data\n"
         "race:pa_iochannel_write_with_fds\n"
         "race:pa_srbchannel_read\n"
         "race:pa_srbchannel_write\n"
         "race:pa_pstream_\n"
         "race:pa_flist_\n"
         "race:pa_packet_\n"
         "race:pa_memblock\n"
         "race:pa_mempool\n"
         "race:pa_mutex_\n"
         "race:pa_static_mutex_get\n"
         "called_from_lib:libcairo.so\n"
         // With cairo's own calls unseen, a lock pangocairo takes through
         // cairo looks unlocked when pangocairo releases it.
         "mutex:libpangocairo-1.0.so\n";
}
