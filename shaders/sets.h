#pragma once
// The shader sets the program embeds: one `FSFG` blob per family, built by
// zv-fsfg from the manifest beside it (NAME.fam gives NAME.fsfg) and
// compiled into the program as data. Each blob starts 16-byte aligned.
#include <cstdint>

extern const uint8_t kShaderSetResample[];
extern const uint32_t kShaderSetResample_size;
extern const uint8_t kShaderSetProShade[];
extern const uint32_t kShaderSetProShade_size;
extern const uint8_t kShaderSetPlanet[];
extern const uint32_t kShaderSetPlanet_size;
extern const uint8_t kShaderSetPellanUber[];
extern const uint32_t kShaderSetPellanUber_size;
extern const uint8_t kShaderSetBuildingShade[];
extern const uint32_t kShaderSetBuildingShade_size;
extern const uint8_t kShaderSetVSPar[];
extern const uint32_t kShaderSetVSPar_size;
extern const uint8_t kShaderSetLedShade[];
extern const uint32_t kShaderSetLedShade_size;
extern const uint8_t kShaderSetMapShade[];
extern const uint32_t kShaderSetMapShade_size;
