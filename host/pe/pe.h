#pragma once
// The PE32 reader in one include: Image, the version resource parser, the input limits and
// the format's vocabulary.

#include "pe/image.h"
#include "pe/limits.h"
#include "pe/structures.h"
#include "pe/version_info.h"
#include "pe/vocabulary.h"
