#include "ui/world_view.h"

#include "sim/bike.h"

RiderLook rider_look(const Bike *bike) {
    RiderLook look;
    if (!bike) return look;
    look.model = &bike->model;
    look.number = bike->number_text;
    for (int i = 0; i < kSkinCount; ++i) look.skins[i] = bike->skins.names[i].c_str();
    return look;
}
