#pragma once

// The faces of cards tested in memory: the values the catalogue's cards of
// several faces keep on their faces (`kFacesTest`) are read once and kept
// until the cards are written, and a search finds the cards that pass a test
// through a face there, looking their row ids up instead of reading every
// such card's wide row and parsing its faces. A count then reads the cards
// without those tests and adds the matches among those cards from one short
// statement.

#include <functional>
#include <string>

#include "services/search/search_run.h"

namespace cv::search {

// What a search found among the kept faces.
struct KeptFacesFound {
  // Every test of the faces reads the kept faces: the count may leave them
  // out (`SearchPlan::own_where`).
  bool apart = false;
  std::string ids;  // the row ids of the cards whose faces pass a test, joined by commas
};

// Writes each test of the faces in `parsed` as a look-up of the row ids of
// the cards whose kept faces pass it, when `faces` gives kept faces.
KeptFacesFound find_in_kept_faces(ParsedSearch& parsed, const std::function<FaceCardsPtr()>& faces);

// The plan's count without the tests of the faces (`own_where`, `faces_rows`),
// from the statements as they are written.
void count_faces_apart(SearchPlan& plan, const KeptFacesFound& found, size_t faces_tests);

// A count read without the tests of the faces that has at most 300 matches
// is completed with the matches among the cards whose faces pass them.
void complete_with_faces(Count& count);
// Adds those matches to what the count read.
void add_faces_matches(Count& count);

}  // namespace cv::search
