"""The ways through an ordinary user's menu: it offers only what the user may use,
their own pages open and save end to end, and a page they may only read offers no
Save."""

import unittest

from selenium.webdriver.common.by import By

from flow_support import FlowTest


class UserFlows(FlowTest):
    def test_user_menu_offers_only_what_the_user_may_use(self):
        self.startMainMenu("bob")
        self.checkPage("flow_menu_user", "Your settings")
        shown = [b.split("\n")[-1].strip() for b in self.mainMenuButtons()]
        for hidden in ("Users", "Groups", "Terminals", "Office suite", "Users and groups"):
            self.assertNotIn(hidden, shown)
        self.assertEqual(self.driver.find_elements(By.TAG_NAME, "table"), [])
        self.assertEqual(self.driver.find_elements(By.TAG_NAME, "select"), [])

    def test_user_opens_and_saves_their_own_settings(self):
        # (menu entry, page heading, field changed and its value, the one file written)
        for client, heading, change, written in (
                ("5250 emulator", "Your 5250 emulator preferences", ("p-autoconnect", "true"),
                 ["tessel/userbase/users/bob/TL5250/pref"]),
                ("Your group", "The user's group", ("u-group", "kvtuser"),
                 ["tessel/userbase/users/bob/envvars.kvt"]),
                # A user's hardware and printer settings are the user's file and the
                # (empty) companion it reads.
                ("Terminal hardware", "Your terminal hardware settings", ("hw-locale", "DE_DE"),
                 ["tessel/userbase/users/bob/bob.tlu", "tessel/userbase/users/bob/bob.usr"]),
                ("Printers", "Your printer settings",
                 ("KVT_print_lpr_servers__server_1", "printhost"),
                 ["tessel/userbase/users/bob/bob.tlu", "tessel/userbase/users/bob/bob.usr"])):
            with self.subTest(client=client):
                self.putBack()
                self.startMainMenu("bob")
                self.clickButton(client)
                shot = "flow_user_" + client.split()[-1].lower()
                self.checkPage(shot, "Your settings: " +
                               ("Users and groups" if client == "Your group" else client))
                self.clickButton("Open your settings")
                self.checkPage(shot + "_page", heading)
                self.assertEqual(self.whose(), "Whose settings: Yours (user bob)")
                self.setField(*change)
                self.clickButton("Save")
                self.checkPage(shot + "_saved", self.driver.find_element(By.TAG_NAME, "h1").text)
                self.assertEqual(self.notice(), "Saved: your settings.")
                self.assertEqual(self.changedFiles(), written)

    def test_pages_the_user_may_only_read_offer_no_save(self):
        # The system-wide page is open to an ordinary user for reading only (reached
        # here by posting the scope the menu never offers them).
        for client, heading in (("5250 emulator", "System-wide 5250 emulator preferences"),
                                ("Environment variables", "System-wide environment variables"),
                                ("Terminal hardware", "System-wide terminal hardware settings")):
            with self.subTest(client=client):
                self.startMainMenu("bob")
                self.clickButton(client)
                self.driver.execute_script(
                    "document.querySelector('input[name=KVT_TAG_SCOPE]').value = 'SYSTEM';")
                self.clickButton("Open your settings")
                self.checkPage("flow_user_reads_" + client.split()[0].lower(), heading,
                               tag_names=True)
                shown = [b.text.strip() for b in self.driver.find_elements(By.TAG_NAME, "button")]
                for refused in ("Save", "Apply"):
                    self.assertNotIn(refused, shown)
                self.assertIn("Only an administrator can change these settings.",
                              self.driver.find_element(By.TAG_NAME, "main").text)
                self.assertEqual(self.changedFiles(), [])


if __name__ == "__main__":
    unittest.main()
