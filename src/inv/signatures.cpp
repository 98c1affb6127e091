// The signature table, one row per line in stored order: longer magics
// first, then smaller offsets, then type names in byte order. Where two
// rows carry the same magic at the same offset the first one always wins,
// so their order here is part of what identification answers.
#include <string>
#include <string_view>
#include <vector>

#include "inv/identify.h"

namespace inv {

namespace {

// Turns a row's hex digits into the raw bytes of its magic, two digits to a byte, so "1F8B"
// becomes the two bytes 0x1F and 0x8B. Rows use it where a magic has bytes that do not print, and
// above all where it has zero bytes: a plain literal read as a C string ends at its first zero, so
// the four bytes of "00000100" would come out as none. Nothing here checks the input. A row has to
// give an even number of digits, upper case, with no spaces and no 0x in front, as the rows below
// do.
std::string H(std::string_view hex) {
  // One digit's value, found with a single comparison because '0' to '9' come before 'A' to 'F' in
  // ASCII: '7' gives 7, 'A' gives 10 and 'F' gives 70 - 65 + 10 = 15. Anything above '9' is taken
  // for an upper-case letter. A lower-case 'a' would give 97 - 65 + 10 = 42, which needs more than
  // four bits and would run into the other half of the byte, so new rows must keep to capitals.
  // The result is an int, which leaves room for the shift that follows.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  // A std::string carries its own length, so a zero byte pushed into it is an ordinary character
  // and counts towards size(). The SQLite magic ends in 00 and keeps that byte: its 32 digits make
  // 16 bytes, the last one zero. Code that passes the result on has to keep the length with it;
  // going through c_str() alone would cut the magic at its first zero. With no digits at all the
  // string simply stays empty.
  std::string out;
  // Takes the digits in pairs, high half first. For "8B" the shift gives 8 << 4 = 128, and or-ing
  // in 11 makes 139, which is 0x8B; no brackets are needed because << binds tighter than |. The
  // bound adds 1 to i instead of taking 1 from size(), since size() is unsigned and an empty input
  // would wrap round to a huge count. It also keeps hex[i + 1] inside the text: with an odd count
  // the last digit is dropped, so "ABC" would give the single byte 0xAB. The cast keeps the bit
  // pattern even where char is signed and the value is above 127.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  // The result has half as many bytes as there were digits, and it is this byte count, not the
  // length of the source text, that places a row in the table. "526172211A0700" is 14 digits but 7
  // bytes, so it stands with the 7-byte rows, after "_BHRfS_M" with its 8 characters. Its newer
  // sibling "526172211A070100" makes 8 bytes and stands further up. When adding a row, halve the
  // digits first and then look for its place.
  return out;
}

}  // namespace

// Columns: magic, offset, type, description, category, usual suffixes.
std::vector<Signature> storedSignatures() {
  // Built anew on each call and handed over by value, so a caller that needs it often should keep
  // it. Length comes first so that a special magic is met before a general one it starts with:
  // "<?xml version=" (14 bytes) before "<?xml " (6), and "-----BEGIN CERTIFICATE-----" before
  // "-----BEGIN ". Trailing spaces count, so "FAT12   " is 8 bytes. Type names compare as bytes:
  // an empty one leads, digits come before capitals and capitals before small letters, hence
  // "JPEG" before "Java Class/Mach-O FAT Binary". The two "xar!" rows tie on all three keys; keep
  // them as they stand.
  return {
    {std::string(256, '\0'), 256, "TAR", "PrePOSIX 1988 V7", "archive", {"tar"}},  // never matches: no byte of it is set
    {"-----BEGIN NEW CERTIFICATE REQUEST-----", 0, "CSR", "Certificate Signing Request", "crypto", {"csr"}},
    {"<<< Oracle VM VirtualBox Disk Image >>>", 0, "VDI", "VirtualBox Disk Image", "filesystem", {"vdi"}},
    {"<<< Sun xVM VirtualBox Disk Image >>>", 0, "VDI", "VirtualBox Disk Image", "filesystem", {"vdi"}},
    {"-----BEGIN PGP PUBLIC KEY BLOCK-----", 0, "PGP", "PGP public key", "crypto", {"asc", "pgp"}},
    {"-----BEGIN CERTIFICATE REQUEST-----", 0, "CSR", "Certificate Signing Request", "crypto", {"csr"}},
    {"-----BEGIN X509 CERTIFICATE-----", 0, "CERT", "X.509 certificate", "crypto", {"crt", "pem"}},
    {"-----BEGIN CERTIFICATE-----", 0, "CERT", "X.509 certificate", "crypto", {"crt", "pem", "cer"}},
    {"Microsoft C/C++ MSF 7.00", 0, "PDB", "Program database", "binary", {"pdb"}},
    {"-----BEGIN PKCS7-----", 0, "PKCS7 Certificate", "PKCS #7 certificate bundle", "crypto", {"p7b", "p7c"}},
    {H("4C0000000114020000000000C000000000000046"), 0, "LNK", "Windows shortcut", "link", {"lnk"}},
    {H("53514C69746520666F726D6174203300"), 0, "DB", "SQLite 3 database", "database", {"db", "sqlite"}},
    {"Standard Jet DB", 4, "MDB", "Access database", "database", {"mdb"}},
    {H("213C617263683E0A64656269616E"), 0, "DEB", "Debian Package", "installer", {"deb"}},  // ar archive whose first member is debian-binary
    {"<!DOCTYPE html", 0, "HTML", "HTML document", "text", {"html", "htm"}},
    {"<?xml version=", 0, "XML", "XML document", "text", {"xml"}},
    {"debian-binary", 8, "DEB", "Debian Package", "installer", {"deb"}},
    {"-----BEGIN ", 0, "PEM", "PEM armoured data", "crypto", {"pem", "key"}},
    {"META-INF/", 30, "ZIP", "", "archive", {"jar"}},  // a jar whose first member is its manifest folder
    {"ReIsEr2Fs", 65588, "IMG", "ReiserFS 3.6.x", "filesystem", {"img"}},  // beyond the identified head: never matches
    {H("0000A0E10000A0E1"), 0, "", "Marvel Bootrom (Experimental)", "firmware", {"bin"}},
    {"CoDeSys+", 0, "BIN", "Codesys Library", "datafile", {"lib"}},
    {H("535A444488F02733"), 0, "DOS SZDD", "", "archive", {"_"}},  // stands before Microsoft Quantum, so it wins
    {"CoDeSys+", 0, "LIB", "Codesys Library", "project", {"lib"}},
    {H("894C5A4F000D0A1A"), 0, "LZO", "lzop compressed", "compressed", {"lzo"}},
    {H("535A444488F02733"), 0, "Microsoft Quantum", "", "archive", {"_"}},
    {H("D0CF11E0A1B11AE1"), 0, "OLECF", "Compound File (OLE2)", "datafile", {"doc", "xls", "ppt", "msg"}},
    {H("89504E470D0A1A0A"), 0, "PNG", "Portable Network Graphics", "image", {"png"}},
    {H("526172211A070100"), 0, "RAR", "RAR archive v5", "archive", {"rar"}},
    {"conectix", 0, "VHD", "Virtual Hard Disk", "filesystem", {"vhd"}},
    {"vhdxfile", 0, "VHDX", "Virtual Hard Disk v2", "filesystem", {"vhdx"}},
    {H("4D5357494D000000"), 0, "WIM", "Windows Imaging Format", "archive", {"wim"}},
    {H("574C50574D000000"), 0, "WIM", "Windows Imaging Format", "archive", {"wim"}},
    {"bplist00", 0, "plist", "Binary property list", "config", {"plist"}},
    {"EXFAT   ", 3, "EXFAT", "exFAT volume", "filesystem", {"img"}},
    {"NTFS    ", 3, "NTFS", "NTFS volume", "filesystem", {"img"}},
    {"ftypqt  ", 4, "MOV", "QuickTime movie", "video", {"mov"}},
    {"ftypisom", 4, "MP4", "ISO base media", "video", {"mp4"}},
    {"ftypmp42", 4, "MP4", "MPEG-4 v2", "video", {"mp4"}},
    {"ftypM4V ", 4, "MP4", "MPEG-4 video", "video", {"m4v"}},
    {"FAT12   ", 54, "FAT12", "FAT12 volume", "filesystem", {"img"}},
    {"FAT16   ", 54, "FAT16", "FAT16 volume", "filesystem", {"img"}},
    {"FAT32   ", 82, "FAT32", "FAT32 volume", "filesystem", {"img"}},
    {H("7573746172003030"), 257, "TAR", "", "archive", {"tar"}},  // POSIX tar
    {H("7573746172202000"), 257, "TAR", "", "archive", {"tar"}},  // old GNU tar
    {H("7573746172202000"), 385, "TAR", "UStar with Preamble", "archive", {"tar"}},
    {"EFI PART", 512, "GPT", "GUID partition table", "filesystem", {"img"}},
    {"ReIsErFs", 65588, "IMG", "ReiserFS 3.5.x", "filesystem", {"img"}},  // beyond the identified head: never matches
    {"_BHRfS_M", 65600, "BTRFS", "Btrfs volume", "filesystem", {"img"}},  // beyond the identified head: never matches
    {H("526172211A0700"), 0, "RAR", "RAR archive v4", "archive", {"rar"}},
    {H("FD377A585A0000"), 0, "XZ", "", "archive", {"xz", "txz"}},
    {"ReIsEr4", 65536, "IMG", "Reiser4", "filesystem", {"img"}},  // beyond the identified head: never matches
    {H("377ABCAF271C"), 0, "7-ZIP", "", "archive", {"7z"}},
    {"GIF87a", 0, "GIF87a", "Graphics Interchange Format", "image", {"gif"}},
    {"GIF89a", 0, "GIF89a", "Graphics Interchange Format", "image", {"gif"}},
    {"{\\rtf1", 0, "RTF", "Rich Text Format", "text", {"rtf"}},
    {"<?xml ", 0, "XML", "XML document", "text", {"xml"}},
    {"07070", 0, "CPIO", "", "archive", {"cpio"}},  // ASCII cpio (new, crc and old forms)
    {"<html", 0, "HTML", "HTML document", "text", {"html", "htm"}},
    {H("5D00008000"), 0, "LZMA", "LZMA (dictionary 8 MiB)", "compressed", {"lzma"}},
    {H("5D00000100"), 0, "LZMA", "LZMA (dictionary 16 MiB)", "compressed", {"lzma"}},
    {H("5D00000400"), 0, "LZMA", "LZMA (dictionary 64 MiB)", "compressed", {"lzma"}},
    {"%PDF-", 0, "PDF", "Portable Document Format", "datafile", {"pdf"}},
    {"CD001", 32769, "ISO9660", "ISO 9660 CD/DVD image", "filesystem", {"iso"}},
    {"CD001", 34817, "ISO9660", "ISO 9660 CD/DVD image", "filesystem", {"iso"}},
    {"CD001", 36865, "ISO9660", "ISO 9660 CD/DVD image", "filesystem", {"iso"}},
    {H("FEEDFACE"), 0, "32bit Mach-O Binary", "", "executable", {"dylib"}},
    {H("CEFAEDFE"), 0, "32bit Mach-O Binary", "", "executable", {"dylib"}},
    {H("FEEDFACF"), 0, "64bit Mach-O Binary", "", "executable", {"dylib"}},
    {H("CFFAEDFE"), 0, "64bit Mach-O Binary", "", "executable", {"dylib"}},
    {"ISc(", 0, "CAB", "InstallShield Cabinet", "installer", {"cab"}},
    {"MSCF", 0, "CAB", "Microsoft Cabinet", "archive", {"cab"}},
    {"ITSF", 0, "CHM", "Compiled HTML help", "datafile", {"chm"}},
    {"Cr24", 0, "CRX", "Browser extension", "archive", {"crx"}},
    {H("6465780A"), 0, "DEX", "Dalvik executable", "binary", {"dex"}},
    {H("D00DFEED"), 0, "DTB", "Flattened device tree", "firmware", {"dtb"}},
    {H("7F454C46"), 0, "ELF", "Executable and Linkable Format", "executable", {"so", "o", ""}},
    {H("FFD8FFE1"), 0, "EXIF", "JPEG with Exif data", "image", {"jpg", "jpeg"}},
    {H("00000100"), 0, "ICO", "Windows icon", "image", {"ico"}},
    {"ISc(", 0, "ISS", "InstallShield Setup V5/V6", "installer", {"cab"}},
    {H("5F27A889"), 0, "JAR", "", "archive", {"jar"}},
    {H("FFD8FFE0"), 0, "JFIF", "JPEG File Interchange Format", "image", {"jpg", "jpeg"}},
    {H("FFD8FFDB"), 0, "JPEG", "JPEG image", "image", {"jpg", "jpeg"}},
    {H("CAFEBABE"), 0, "Java Class/Mach-O FAT Binary", "", "executable", {"class"}},
    {"LZIP", 0, "LZIP", "lzip compressed", "compressed", {"lz"}},
    {H("DE120495"), 0, "MO", "GNU message catalog", "datafile", {"mo"}},
    {"regf", 0, "NT Registry Hive", "", "datafile", {"dat", "hiv"}},
    {"OggS", 0, "OGG", "Ogg container", "audio", {"ogg", "oga", "ogv"}},
    {H("D4C3B2A1"), 0, "PCAP", "Packet capture (little-endian)", "datafile", {"pcap"}},
    {H("A1B2C3D4"), 0, "PCAP", "Packet capture (big-endian)", "datafile", {"pcap"}},
    {H("0A0D0D0A"), 0, "PCAP", "Packet capture (next generation)", "datafile", {"pcapng"}},
    {"8BPS", 0, "PSD", "Photoshop image", "image", {"psd"}},
    {H("514649FB"), 0, "QCOW", "QEMU copy-on-write disk", "filesystem", {"qcow2"}},
    {H("51454400"), 0, "QED", "QEMU enhanced disk", "filesystem", {"qed"}},
    {"regf", 0, "REG", "Windows Registry File", "datafile", {"dat"}},
    {"RIFF", 0, "RIFF", "Resource Interchange File Format", "video", {"avi", "wav", "webp"}},
    {H("EDABEEDB"), 0, "RPM", "Red Hat Package", "installer", {"rpm"}},
    {"hsqs", 0, "SquashFS", "SquashFS (little-endian)", "filesystem", {"squashfs", "snap"}},
    {"sqsh", 0, "SquashFS", "SquashFS (big-endian)", "filesystem", {"squashfs"}},
    {"qshs", 0, "SquashFS", "SquashFS (little-endian, LZMA)", "filesystem", {"squashfs"}},
    {"shsq", 0, "SquashFS", "SquashFS (little-endian, old)", "filesystem", {"squashfs"}},
    {"hsqt", 0, "SquashFS", "SquashFS (modified)", "filesystem", {"squashfs"}},
    {"TaRx", 0, "TAR", "Proprietary QNX/TARX", "archive", {"tar"}},
    {H("49492A00"), 0, "TIFF", "TIFF (little-endian)", "image", {"tif", "tiff"}},
    {H("4D4D002A"), 0, "TIFF", "TIFF (big-endian)", "image", {"tif", "tiff"}},
    {"HDR0", 0, "TRX", "Router firmware", "firmware", {"trx"}},
    {H("00010000"), 0, "TTF", "TrueType font", "datafile", {"ttf"}},
    {"OTTO", 0, "TTF", "OpenType font", "datafile", {"otf"}},
    {"UBI#", 0, "UBI", "UBI erase block", "filesystem", {"ubi"}},
    {H("31181006"), 0, "UBIFS", "UBIFS node", "filesystem", {"ubifs"}},
    {"KDMV", 0, "VMDK", "VMware disk", "filesystem", {"vmdk"}},
    {H("0061736D"), 0, "WASM", "WebAssembly module", "binary", {"wasm"}},
    {H("D7CDC69A"), 0, "WMF", "Windows Metafile", "image", {"wmf"}},
    {"xar!", 0, "XAR", "eXtensible ARchive", "archive", {"xar", "pkg"}},
    {"xar!", 0, "XAR", "Extensible Archive", "archive", {"xar"}},
    {H("504B0304"), 0, "ZIP", "", "archive", {"zip", "jar", "apk", "docx"}},
    {H("504B0506"), 0, "ZIP", "", "archive", {"zip"}},  // empty archive
    {H("504B0708"), 0, "ZIP", "", "archive", {"zip"}},  // spanned archive
    {H("44480304"), 0, "ZIP", "Dahua Custom Archive Header (Manipulated ZIP Signature)", "archive", {"bin"}},
    {H("1EB52FFD"), 0, "ZSTD", "Zstandard Compressed v0.1", "compressed", {"zst"}},
    {H("22B52FFD"), 0, "ZSTD", "Zstandard Compressed v0.2", "compressed", {"zst"}},
    {H("23B52FFD"), 0, "ZSTD", "Zstandard Compressed v0.3", "compressed", {"zst"}},
    {H("24B52FFD"), 0, "ZSTD", "Zstandard Compressed v0.4", "compressed", {"zst"}},
    {H("25B52FFD"), 0, "ZSTD", "Zstandard Compressed v0.5", "compressed", {"zst"}},
    {H("26B52FFD"), 0, "ZSTD", "Zstandard Compressed v0.6", "compressed", {"zst"}},
    {H("27B52FFD"), 0, "ZSTD", "Zstandard Compressed v0.7", "compressed", {"zst"}},
    {H("28B52FFD"), 0, "ZSTD", "Zstandard Compressed v0.8", "compressed", {"zst"}},
    {"HdrS", 514, "LINUX KERNEL", "Linux kernel boot image", "firmware", {"bzimage"}},
    {"BZh", 0, "BZIP2", "", "archive", {"bz2", "tbz2"}},
    {"ID3", 0, "MP3", "MP3 with ID3 tag", "audio", {"mp3"}},
    {"FWS", 0, "SWF", "Flash movie", "video", {"swf"}},
    {"CWS", 0, "SWF", "Flash movie (zlib)", "video", {"swf"}},
    {"ZWS", 0, "SWF", "Flash movie (LZMA)", "video", {"swf"}},
    {H("EFBBBF"), 0, "UTF-8 Encoded", "Unicode (UTF-8 byte order mark)", "text", {"txt"}},
    {"zPQ", 0, "ZPAQ", "ZPAQ archive", "archive", {"zpaq"}},
    {H("60EA"), 0, "ARJ", "ARJ archive", "archive", {"arj"}},
    {"BM", 0, "BMP", "Windows bitmap", "image", {"bmp"}},
    {H("C771"), 0, "CPIO/BIN", "", "archive", {"cpio"}},
    {H("3082"), 0, "DER", "DER encoded certificate or key", "crypto", {"der", "cer"}},
    {H("1F8B"), 0, "GZIP", "", "archive", {"gz", "tgz"}},
    {H("8519"), 0, "JFFS2", "JFFS2 (little-endian)", "filesystem", {"jffs2"}},
    {H("1985"), 0, "JFFS2", "JFFS2 (big-endian)", "filesystem", {"jffs2"}},
    {"MZ", 0, "MZDOS", "Executable/Self-Extracting", "portableExecutable", {"exe", "dll", "sys"}},
    {"ZM", 0, "MZDOS", "Executable (byte-swapped signature)", "portableExecutable", {"exe"}},
    {H("FFFE"), 0, "Registry", "", "datafile", {"reg"}},  // also every UTF-16LE text that matches no longer row
    {"S0", 0, "SREC", "Motorola S-record", "firmware", {"srec", "s19"}},
    {"#!", 0, "Script", "Script with an interpreter line", "script", {"sh", "py", "pl"}},
    {H("1F9D"), 0, "TAR", "LZW", "archive", {"z", "taz"}},
    {H("1FA0"), 0, "TAR", "LZH", "archive", {"z"}},
    {H("FFFE"), 0, "UTF-16", "Unicode (LE)", "text", {"txt"}},
    {H("FEFF"), 0, "UTF-16", "Unicode (BE)", "text", {"txt"}},
    {H("7801"), 0, "ZLIB", "zlib (no compression)", "compressed", {"zlib"}},
    {H("789C"), 0, "ZLIB", "zlib (default compression)", "compressed", {"zlib"}},
    {H("78DA"), 0, "ZLIB", "zlib (best compression)", "compressed", {"zlib"}},
    {H("55AA"), 510, "MBR", "Master boot record", "filesystem", {"img", "mbr"}},
    {H("53EF"), 1080, "EXT", "ext2/3/4 volume", "filesystem", {"img"}},
    {":", 0, "IHEX", "Intel HEX firmware", "firmware", {"hex", "ihex"}},
  };
}

}  // namespace inv
