/* Some allocators are loaded with LD_PRELOAD; when that is so, the
 * hooks below must not call malloc before the real one is found. */
#include <stdlib.h>

static int ready;

void *early_alloc(size_t n)
{
	return ready ? malloc(n) : NULL;
}
