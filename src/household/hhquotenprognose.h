// Quota input of the forecast phase: q.csv from the section "Z02" on, and
// the residence factor FWBB from hnws.csv.
#pragma once

// Reads Z02, Jung and Alt and the 39 array sections of Quoten/q.csv (store
// mode, or compare mode while BerechneQuoten is on), prints each section, and
// with LFWBB forms FWBB from Quoten/hnws.csv. Jung and Alt of the file replace
// the settings and the bounds of akJungAlt, akJung and akAlt (a warning when
// they differ).
void readQuotenPrognose();

// FWBB from Quoten/hnws.csv (LFWBB is not tested): part of readQuotenPrognose,
// and called alone when the quota phase of the same run computed the quotas.
void leseWohnberechtigte();
