/*
 * Gives the rest of the program the front-end asset table generated at build time.
 */
#include "assets/asset_table.hpp"

namespace bt::assets {
namespace generated {
extern const AssetTableData kTable;
}
const AssetTableData& embedded_table() { return generated::kTable; }
}  // namespace bt::assets
