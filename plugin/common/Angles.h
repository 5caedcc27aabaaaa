// The units of angles that the layer and the clients share; angles are radians inside.
#pragma once

const double kRadiansPerDegree = 0.017453292519943295;
const double kRadiansPerHour = 0.26179938779914941;
const double kRadiansPerArcsecond = 1.0 / 206264.80624709636;
