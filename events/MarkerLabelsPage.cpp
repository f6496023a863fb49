#include "events/MarkerLabelsPage.h"

#include "res/Resource.h"

CMarkerLabelsPage::CMarkerLabelsPage() : CSettingsPage(IDD_MARKER_LABELS_PAGE, "Marker Labels") {}

CMarkerLabelsPage::~CMarkerLabelsPage() = default;
