#include "controllers/ostrel9.h"

namespace ostrel {

Ostrel9::Ostrel9() {
    set_name("Ostrel9");
    type_ = Type::Ostrel9;
    keep_tags_types({0, 1, 4, 5});
    states_.assign(142, 0);
    values_.assign(24, 0.0f);
}

Ostrel9N::Ostrel9N() {
    set_name("Ostrel9N");
    type_ = Type::Ostrel9N;
    keep_tags_types({0, 1, 4, 5});
    states_.assign(227, 0);
}

Ostrel9WD::Ostrel9WD() {
    set_name("Ostrel9WD");
    type_ = Type::Ostrel9WD;
    keep_tags_types({0, 1, 4, 5});
    states_.assign(42, 0);
}

Ostrel9MN::Ostrel9MN() {
    set_name("Ostrel9MN");
    type_ = Type::Ostrel9MN;
    keep_tags_types({0, 1, 4, 5});
    states_.assign(245, 0);
    values_.assign(48, 0.0f);
}

}  // namespace ostrel
