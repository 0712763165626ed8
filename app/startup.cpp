// Start-up grows here.
