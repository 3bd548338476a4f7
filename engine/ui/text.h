#pragma once
// Text and UI toolkit: the services teardown calls. Not built yet beyond
// what those callers rely on.

void text_pools_reset();
void text_cache_reset();
