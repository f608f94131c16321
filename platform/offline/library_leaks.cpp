// What the image and hive libraries leak on their own error paths (mended in later releases), not
// ours to fix. Builds with LeakSanitizer (the sanitizer tests, the fuzz targets) pass over these
// allocations; a block that our code fails to free still shows, by its own allocation. Without the
// sanitizer nothing calls this. Compiled into every program that links the offline machine, as its
// own object (CMakeLists.txt), so that the list holds whichever of the libraries the program uses.
//
// - libregf 20201007 does not free a key's item when the key cannot be read
//   (libregf_key_initialize frees the key alone), nor the list it was building when a value's list
//   of data segments turns out damaged: a few hundred bytes for each damaged key or value asked
//   for.
// - libewf 20140813, asked for a chunk that its tables do not give (libewf_read_io_handle_read_chunk_data),
//   makes a chunk of zeros marked corrupt and then stores the caller's chunk in the cache in its
//   place: the chunk it made, a chunk's size, is lost for each such chunk read.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libregf_key_item_initialize\n"
           "leak:libregf_value_item_read_data_block_list\n"
           "leak:libewf_chunk_data_initialize\n";
}

// ... and say nothing of having passed over them: a tool's standard error stays its own lines.
extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}
