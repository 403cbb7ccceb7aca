// Tarnfold: a menu-driven console for administering a Proxmox VE cluster.
#include "shell/startup.h"

int main(int argc, char** argv) { return tarnfold::runProgram(argc, argv); }
