// tarvel: run a detector-signal simulation job file.
#include "Tarvel/Apps/App.h"

int main(int argc, char** argv)
{
    return Tarvel::App::run(std::vector<std::string>(argv + 1, argv + argc));
}
