// Start-up registration of every container reader and stream decoder, in
// one place above them all.
#ifndef KELT_ARCHIVE_REGISTER_H_
#define KELT_ARCHIVE_REGISTER_H_

namespace archive {

// Registers the container readers by suffix, the stream decoders by name,
// the built-in readers and the saved image readers with the dispatch, and
// builds the zstd tables. Called once from main, before any walk.
void RegisterReaders();

}  // namespace archive

#endif  // KELT_ARCHIVE_REGISTER_H_
