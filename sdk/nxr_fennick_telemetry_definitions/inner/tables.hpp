#pragma once
// The two tables every metric definition is generated from.
//
// NXR_FENNICK_VALUE_TYPES(X): one value type per metadata key, X(TypeName, "key as sent", Kind),
// Kind one of Text, Flag, Integer.
//
// NXR_FENNICK_METRICS(R): one record per metric, R(RecordName, "metric name as sent", passive,
// KEYS), where KEYS(K) lists the record's fields in the order their keys are sent,
// K(TypeName, field_name); the key of each comes from the value-type table.

#define NXR_FENNICK_VALUE_TYPES(X)                                                          \
  X(CredentialStartUrl, "credentialStartUrl", Text)                                         \
  X(OrvanetaviConversationId, "orvanetaviConversationId", Text)                             \
  X(SayloomterminalInTarnshell, "sayloomterminal_inTarnshell", Flag)                        \
  X(SayloomterminalContextFileLength, "sayloomterminal_contextFileLength", Integer)         \
  X(RequestId, "requestId", Text)                                                           \
  X(OauthFlow, "oauthFlow", Text)                                                           \
  X(Result, "result", Text)                                                                 \
  X(Reason, "reason", Text)                                                                 \
  X(SayloomterminalTerminal, "sayloomterminal_terminal", Text)                              \
  X(SayloomterminalTerminalVersion, "sayloomterminal_terminalVersion", Text)                \
  X(SayloomterminalShell, "sayloomterminal_shell", Text)                                    \
  X(SayloomterminalShellVersion, "sayloomterminal_shellVersion", Text)                      \
  X(SayloomterminalCommand, "sayloomterminal_command", Text)                                \
  X(SayloomterminalDuration, "sayloomterminal_duration", Integer)                           \
  X(SayloomterminalAccepted, "sayloomterminal_accepted", Flag)                              \
  X(SayloomterminalTypedCount, "sayloomterminal_typedCount", Integer)                       \
  X(SayloomterminalSuggestedCount, "sayloomterminal_suggestedCount", Integer)               \
  X(SayloomterminalSuggestionState, "sayloomterminal_suggestionState", Text)                \
  X(SayloomterminalTimeToSuggestion, "sayloomterminal_timeToSuggestion", Integer)           \
  X(SayloomterminalSubcommand, "sayloomterminal_subcommand", Text)                          \
  X(SayloomterminalDoctorCheck, "sayloomterminal_doctorCheck", Text)                        \
  X(SayloomterminalRoute, "sayloomterminal_route", Text)                                    \
  X(SayloomterminalMenuBarItem, "sayloomterminal_menuBarItem", Text)                        \
  X(SayloomterminalOldClientId, "sayloomterminal_oldClientId", Text)                        \
  X(SayloomterminalUtteranceId, "sayloomterminal_utteranceId", Text)                        \
  X(SayloomterminalUserInputId, "sayloomterminal_userInputId", Text)                        \
  X(SayloomterminalToolUseId, "sayloomterminal_toolUseId", Text)                            \
  X(SayloomterminalToolName, "sayloomterminal_toolName", Text)                              \
  X(SayloomterminalIsToolUseAccepted, "sayloomterminal_isToolUseAccepted", Flag)            \
  X(SayloomterminalIsToolValid, "sayloomterminal_isToolValid", Flag)                        \
  X(SayloomterminalToolUseIsSuccess, "sayloomterminal_toolUseIsSuccess", Flag)              \
  X(SayloomterminalIsCustomTool, "sayloomterminal_isCustomTool", Flag)                      \
  X(SayloomterminalCustomToolInputTokenSize, "sayloomterminal_customToolInputTokenSize", Integer)   \
  X(SayloomterminalCustomToolOutputTokenSize, "sayloomterminal_customToolOutputTokenSize", Integer) \
  X(SayloomterminalCustomToolLatency, "sayloomterminal_customToolLatency", Integer)         \
  X(SayloomterminalMcpServerInitFailureReason, "sayloomterminal_mcpServerInitFailureReason", Text) \
  X(SayloomterminalToolsPerMcpServer, "sayloomterminal_toolsPerMcpServer", Integer)         \
  X(Source, "source", Text)                                                                 \
  X(OrvaneTaviProfileRegion, "orvaneTaviProfileRegion", Text)                               \
  X(SsoRegion, "ssoRegion", Text)                                                           \
  X(ProfileCount, "profileCount", Integer)

#define NXR_FENNICK_TERMINAL_AND_SHELL(K)                          \
  K(SayloomterminalTerminal, sayloomterminal_terminal)             \
  K(SayloomterminalTerminalVersion, sayloomterminal_terminal_version) \
  K(SayloomterminalShell, sayloomterminal_shell)                   \
  K(SayloomterminalShellVersion, sayloomterminal_shell_version)

#define NXR_FENNICK_KEYS_ORVANETAVI_START_CHAT(K)             \
  K(OrvanetaviConversationId, orvanetavi_conversation_id)     \
  K(CredentialStartUrl, credential_start_url)                 \
  K(SayloomterminalInTarnshell, sayloomterminal_in_tarnshell)
#define NXR_FENNICK_KEYS_SAYLOOMTERMINAL_ADD_CHAT_MESSAGE(K)  \
  K(OrvanetaviConversationId, orvanetavi_conversation_id)     \
  K(CredentialStartUrl, credential_start_url)                 \
  K(SayloomterminalInTarnshell, sayloomterminal_in_tarnshell) \
  K(SayloomterminalContextFileLength, sayloomterminal_context_file_length)
#define NXR_FENNICK_KEYS_ORVANETAVI_END_CHAT(K) NXR_FENNICK_KEYS_ORVANETAVI_START_CHAT(K)
#define NXR_FENNICK_KEYS_SAYLOOMTERMINAL_USER_LOGGED_IN(K) \
  K(CredentialStartUrl, credential_start_url)              \
  K(SayloomterminalInTarnshell, sayloomterminal_in_tarnshell)
#define NXR_FENNICK_KEYS_SAYLOOMTERMINAL_REFRESH_CREDENTIALS(K) \
  K(CredentialStartUrl, credential_start_url)                   \
  K(RequestId, request_id)                                      \
  K(OauthFlow, oauth_flow)                                      \
  K(Result, result)                                             \
  K(Reason, reason)                                             \
  K(SayloomterminalInTarnshell, sayloomterminal_in_tarnshell)
#define NXR_FENNICK_KEYS_SAYLOOMTERMINAL_COMPLETION_INSERTED(K) \
  K(CredentialStartUrl, credential_start_url)                   \
  NXR_FENNICK_TERMINAL_AND_SHELL(K)                             \
  K(SayloomterminalCommand, sayloomterminal_command)            \
  K(SayloomterminalDuration, sayloomterminal_duration)          \
  K(SayloomterminalInTarnshell, sayloomterminal_in_tarnshell)
#define NXR_FENNICK_KEYS_SAYLOOMTERMINAL_INLINE_SHELL_ACTIONED(K)   \
  K(CredentialStartUrl, credential_start_url)                       \
  NXR_FENNICK_TERMINAL_AND_SHELL(K)                                 \
  K(SayloomterminalDuration, sayloomterminal_duration)              \
  K(SayloomterminalAccepted, sayloomterminal_accepted)              \
  K(SayloomterminalTypedCount, sayloomterminal_typed_count)         \
  K(SayloomterminalSuggestedCount, sayloomterminal_suggested_count) \
  K(SayloomterminalSuggestionState, sayloomterminal_suggestion_state) \
  K(SayloomterminalInTarnshell, sayloomterminal_in_tarnshell)
#define NXR_FENNICK_KEYS_SAYLOOMTERMINAL_TRANSLATION_ACTIONED(K)        \
  K(CredentialStartUrl, credential_start_url)                           \
  NXR_FENNICK_TERMINAL_AND_SHELL(K)                                     \
  K(SayloomterminalDuration, sayloomterminal_duration)                  \
  K(SayloomterminalTimeToSuggestion, sayloomterminal_time_to_suggestion) \
  K(SayloomterminalAccepted, sayloomterminal_accepted)                  \
  K(SayloomterminalInTarnshell, sayloomterminal_in_tarnshell)
#define NXR_FENNICK_KEYS_SAYLOOMTERMINAL_CLI_SUBCOMMAND_EXECUTED(K) \
  K(CredentialStartUrl, credential_start_url)                       \
  NXR_FENNICK_TERMINAL_AND_SHELL(K)                                 \
  K(SayloomterminalSubcommand, sayloomterminal_subcommand)          \
  K(SayloomterminalInTarnshell, sayloomterminal_in_tarnshell)
#define NXR_FENNICK_KEYS_SAYLOOMTERMINAL_DOCTOR_CHECK_FAILED(K) \
  K(CredentialStartUrl, credential_start_url)                   \
  NXR_FENNICK_TERMINAL_AND_SHELL(K)                             \
  K(SayloomterminalDoctorCheck, sayloomterminal_doctor_check)   \
  K(SayloomterminalInTarnshell, sayloomterminal_in_tarnshell)
#define NXR_FENNICK_KEYS_SAYLOOMTERMINAL_DASHBOARD_PAGE_VIEWED(K) \
  K(CredentialStartUrl, credential_start_url)                     \
  K(SayloomterminalRoute, sayloomterminal_route)
#define NXR_FENNICK_KEYS_SAYLOOMTERMINAL_MENU_BAR_ACTIONED(K) \
  K(CredentialStartUrl, credential_start_url)                 \
  K(SayloomterminalMenuBarItem, sayloomterminal_menu_bar_item)
#define NXR_FENNICK_KEYS_SAYLOOMTERMINAL_KIV_USER_MIGRATED(K) K(CredentialStartUrl, credential_start_url)
#define NXR_FENNICK_KEYS_SAYLOOMTERMINAL_MIGRATE_OLD_CLIENT_ID(K) \
  K(CredentialStartUrl, credential_start_url)                     \
  K(SayloomterminalOldClientId, sayloomterminal_old_client_id)
#define NXR_FENNICK_KEYS_SAYLOOMTERMINAL_TOOL_USE_SUGGESTED(K)                            \
  K(CredentialStartUrl, credential_start_url)                                             \
  K(OrvanetaviConversationId, orvanetavi_conversation_id)                                 \
  K(SayloomterminalUtteranceId, sayloomterminal_utterance_id)                             \
  K(SayloomterminalUserInputId, sayloomterminal_user_input_id)                            \
  K(SayloomterminalToolUseId, sayloomterminal_tool_use_id)                                \
  K(SayloomterminalToolName, sayloomterminal_tool_name)                                   \
  K(SayloomterminalIsToolUseAccepted, sayloomterminal_is_tool_use_accepted)               \
  K(SayloomterminalIsToolValid, sayloomterminal_is_tool_valid)                            \
  K(SayloomterminalToolUseIsSuccess, sayloomterminal_tool_use_is_success)                 \
  K(SayloomterminalIsCustomTool, sayloomterminal_is_custom_tool)                          \
  K(SayloomterminalCustomToolInputTokenSize, sayloomterminal_custom_tool_input_token_size) \
  K(SayloomterminalCustomToolOutputTokenSize, sayloomterminal_custom_tool_output_token_size) \
  K(SayloomterminalCustomToolLatency, sayloomterminal_custom_tool_latency)
#define NXR_FENNICK_KEYS_SAYLOOMTERMINAL_MCP_SERVER_INIT(K)                          \
  K(OrvanetaviConversationId, orvanetavi_conversation_id)                            \
  K(SayloomterminalMcpServerInitFailureReason, sayloomterminal_mcp_server_init_failure_reason) \
  K(SayloomterminalToolsPerMcpServer, sayloomterminal_tools_per_mcp_server)
#define NXR_FENNICK_KEYS_ORVANETAVI_PROFILE_STATE(K) \
  K(Source, source)                                  \
  K(OrvaneTaviProfileRegion, orvane_tavi_profile_region) \
  K(Result, result)                                  \
  K(SsoRegion, sso_region)                           \
  K(CredentialStartUrl, credential_start_url)
#define NXR_FENNICK_KEYS_ORVANETAVI_DID_SELECT_PROFILE(K) \
  NXR_FENNICK_KEYS_ORVANETAVI_PROFILE_STATE(K)            \
  K(ProfileCount, profile_count)

#define NXR_FENNICK_METRICS(R)                                                                                         \
  R(OrvanetaviStartChat, "orvanetavi_startChat", false, NXR_FENNICK_KEYS_ORVANETAVI_START_CHAT)                        \
  R(SayloomterminalAddChatMessage, "sayloomterminal_addChatMessage", false,                                            \
    NXR_FENNICK_KEYS_SAYLOOMTERMINAL_ADD_CHAT_MESSAGE)                                                                 \
  R(OrvanetaviEndChat, "orvanetavi_endChat", false, NXR_FENNICK_KEYS_ORVANETAVI_END_CHAT)                              \
  R(SayloomterminalUserLoggedIn, "sayloomterminal_userLoggedIn", false, NXR_FENNICK_KEYS_SAYLOOMTERMINAL_USER_LOGGED_IN) \
  R(SayloomterminalRefreshCredentials, "sayloomterminal_refreshCredentials", false,                                    \
    NXR_FENNICK_KEYS_SAYLOOMTERMINAL_REFRESH_CREDENTIALS)                                                              \
  R(SayloomterminalCompletionInserted, "sayloomterminal_completionInserted", false,                                    \
    NXR_FENNICK_KEYS_SAYLOOMTERMINAL_COMPLETION_INSERTED)                                                              \
  R(SayloomterminalInlineShellActioned, "sayloomterminal_inlineShellActioned", false,                                  \
    NXR_FENNICK_KEYS_SAYLOOMTERMINAL_INLINE_SHELL_ACTIONED)                                                            \
  R(SayloomterminalTranslationActioned, "sayloomterminal_translationActioned", false,                                  \
    NXR_FENNICK_KEYS_SAYLOOMTERMINAL_TRANSLATION_ACTIONED)                                                             \
  R(SayloomterminalCliSubcommandExecuted, "sayloomterminal_cliSubcommandExecuted", false,                              \
    NXR_FENNICK_KEYS_SAYLOOMTERMINAL_CLI_SUBCOMMAND_EXECUTED)                                                          \
  R(SayloomterminalDoctorCheckFailed, "sayloomterminal_doctorCheckFailed", false,                                      \
    NXR_FENNICK_KEYS_SAYLOOMTERMINAL_DOCTOR_CHECK_FAILED)                                                              \
  R(SayloomterminalDashboardPageViewed, "sayloomterminal_dashboardPageViewed", false,                                  \
    NXR_FENNICK_KEYS_SAYLOOMTERMINAL_DASHBOARD_PAGE_VIEWED)                                                            \
  R(SayloomterminalMenuBarActioned, "sayloomterminal_menuBarActioned", false,                                          \
    NXR_FENNICK_KEYS_SAYLOOMTERMINAL_MENU_BAR_ACTIONED)                                                                \
  R(SayloomterminalKivUserMigrated, "sayloomterminal_kivUserMigrated", false,                                          \
    NXR_FENNICK_KEYS_SAYLOOMTERMINAL_KIV_USER_MIGRATED)                                                                \
  R(SayloomterminalMigrateOldClientId, "sayloomterminal_migrateOldClientId", false,                                    \
    NXR_FENNICK_KEYS_SAYLOOMTERMINAL_MIGRATE_OLD_CLIENT_ID)                                                            \
  R(SayloomterminalToolUseSuggested, "sayloomterminal_toolUseSuggested", false,                                        \
    NXR_FENNICK_KEYS_SAYLOOMTERMINAL_TOOL_USE_SUGGESTED)                                                               \
  R(SayloomterminalMcpServerInit, "sayloomterminal_mcpServerInit", false, NXR_FENNICK_KEYS_SAYLOOMTERMINAL_MCP_SERVER_INIT) \
  R(OrvanetaviDidSelectProfile, "orvanetavi_didSelectProfile", true, NXR_FENNICK_KEYS_ORVANETAVI_DID_SELECT_PROFILE)   \
  R(OrvanetaviProfileState, "orvanetavi_profileState", true, NXR_FENNICK_KEYS_ORVANETAVI_PROFILE_STATE)
