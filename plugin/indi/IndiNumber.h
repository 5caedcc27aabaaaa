// INDI's numbers, as its drivers write them.
#pragma once

// Decimal ("-12.5", "1e-05") or sexagesimal ("-12:30:00", "5 36 14.4", "12:30"), with
// white space around it. False for anything else, infinities and values beyond 1e300
// included.
bool ParseNumber(const char* inText, double* outValue);
