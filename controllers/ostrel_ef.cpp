#include "controllers/ostrel_ef.h"

namespace ostrel {

OstrelEF_L::OstrelEF_L() {
    set_name("OstrelEF_L");
    type_ = Type::OstrelEF_L;
}

OstrelEF_ML::OstrelEF_ML() {
    set_name("OstrelEF_ML");
    type_ = Type::OstrelEF_ML;
}

}  // namespace ostrel
