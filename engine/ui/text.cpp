#include "engine/ui/text.h"

#include "platform/common/calllog.h"

void text_pools_reset() { plat::calllog_record("text_pools_reset"); }
void text_cache_reset() { plat::calllog_record("text_cache_reset"); }
