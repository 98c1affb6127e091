#ifndef TABLE_MACROS_H
#define TABLE_MACROS_H
#define INDEX(t, i) ((t)->items[(i)])
#define PREFIX(name) tbl_##name
#define HEX(c) ("0123456789abcdef"[(c) & 15])
/* REGEX(...) and SUFFIX(...) live in match.h */
static inline int COMPLEX(int a) { return INDEX(0, a) != 0; }
#endif
