// Third-party font machinery behind librsvg: fontconfig's pattern caches live until the process
// ends (not leaks of the converter), and pango initialises fontconfig on a thread of its own
// with synchronisation ThreadSanitizer cannot see into; its font-sorting thread hands harfbuzz
// objects back the same way, and memory pango grew with g_realloc while measuring a text, freed
// there by glib. glib's slice allocator (behind librsvg and gdk-pixbuf, used on several
// conversions' threads) hands blocks between threads likewise.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\nrace:libpango-1.0.so\nrace:libpangoft2-1.0.so\nrace:libharfbuzz.so\n"
         "race:g_slice_alloc\nrace:g_slice_alloc0\nrace:g_slice_free1\nrace:g_realloc\n";
}
