/*
 * Names the 563 model and lays it out with its 800 memory cells.
 */
#include "controllers/ostrel300/ostrel300_563.h"

namespace ostrel {

Ostrel300_563::Ostrel300_563() {
    set_name("Ostrel300_563");
    type_ = Type::Ostrel300_563;
    set_layout(Layout(alg_memory_count()));
}

}  // namespace ostrel
