#pragma once
// The settings types that travel in requests and replies. Their records, readers, writers and log
// forms belong to the settings library; the protocol names them here so that its users need one
// include and one namespace.

#include "skiv-settings/global_configuration.hpp"
#include "skiv-settings/modes.hpp"
#include "skiv-settings/types.hpp"

namespace skiv::ipc {

using settings::ComplianceEnvironment;
using settings::Config;
using settings::ConfigurationWithSources;
using settings::GlobalConfiguration;
using settings::MasqueHttpVersion;
using settings::MasqueProtocolSettings;
using settings::OperationMode;
using settings::ServiceMode;
using settings::TulmoMode;
using settings::TunnelProtocol;

}  // namespace skiv::ipc
