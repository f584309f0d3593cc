#pragma once

namespace cv {
class Dispatcher;
}

namespace cv::commands {

// import_collection_csv, import_collection_csv_text, import_collection_list,
// import_wishlist, export_collection_csv and match_wishlist_haves.
void register_import_commands(Dispatcher& d);

}  // namespace cv::commands
