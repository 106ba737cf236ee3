// The factory of controller models by their model code. It lives with the models, so that the
// model library does not depend on them.
#include "controllers/ostrel300/ostrel300.h"
#include "controllers/ostrel300/ostrel300_563.h"
#include "controllers/ostrel300/ostrel300_panel.h"
#include "controllers/ostrel4.h"
#include "controllers/ostrel5.h"
#include "controllers/ostrel7.h"
#include "controllers/ostrel7_3.h"
#include "controllers/ostrel9.h"
#include "controllers/ostrel_dravo_d.h"
#include "controllers/ostrel_ef.h"
#include "controllers/ostrel_tavra.h"
#include "model/zgk.h"

namespace ostrel {

std::unique_ptr<Device> Device::Create(Type type) {
    switch (type) {
        case Type::ZGK:
            return std::make_unique<ZGK>();
        case Type::Ostrel9:
            return std::make_unique<Ostrel9>();
        case Type::Ostrel9N:
            return std::make_unique<Ostrel9N>();
        case Type::Ostrel9WD:
            return std::make_unique<Ostrel9WD>();
        case Type::Ostrel4L:
            return std::make_unique<Ostrel4L>();
        case Type::Ostrel4LL:
            return std::make_unique<Ostrel4LL>();
        case Type::Ostrel4TL:
            return std::make_unique<Ostrel4TL>();
        case Type::Ostrel4TLN:
            return std::make_unique<Ostrel4TLN>();
        case Type::Ostrel4WLN:
            return std::make_unique<Ostrel4WLN>();
        case Type::Ostrel7M:
            return std::make_unique<Ostrel7M>();
        case Type::Ostrel7ML:
            return std::make_unique<Ostrel7ML>();
        case Type::Ostrel7LL:
            return std::make_unique<Ostrel7LL>();
        case Type::Ostrel7_2M:
            return std::make_unique<Ostrel7_2M>();
        case Type::Ostrel7_2ML:
            return std::make_unique<Ostrel7_2ML>();
        case Type::Ostrel7_2LL:
            return std::make_unique<Ostrel7_2LL>();
        case Type::Ostrel7_2MW:
            return std::make_unique<Ostrel7_2MW>();
        case Type::Ostrel300:
            return std::make_unique<Ostrel300>();
        case Type::Ostrel300Panel:
            return std::make_unique<Ostrel300Panel>();
        case Type::OstrelTavra:
            return std::make_unique<OstrelTavra>();
        case Type::OstrelTavra_IP:
            return std::make_unique<OstrelTavra_IP>();
        case Type::Ostrel5ML:
            return std::make_unique<Ostrel5ML>();
        case Type::Ostrel5L:
            return std::make_unique<Ostrel5L>();
        case Type::Ostrel5TL:
            return std::make_unique<Ostrel5TL>();
        case Type::Ostrel9MN:
            return std::make_unique<Ostrel9MN>();
        case Type::OstrelDravoD:
            return std::make_unique<OstrelDravoD>();
        case Type::OstrelEF_L:
            return std::make_unique<OstrelEF_L>();
        case Type::OstrelEF_ML:
            return std::make_unique<OstrelEF_ML>();
        case Type::Ostrel300_563:
            return std::make_unique<Ostrel300_563>();
        case Type::Ostrel7_3:
            return std::make_unique<Ostrel7_3>();
    }
    return nullptr;
}

}  // namespace ostrel
