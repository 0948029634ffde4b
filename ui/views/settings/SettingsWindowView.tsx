import { useCallback, useContext, useEffect, useRef, useState } from 'react';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import FormControlLabel from '@mui/material/FormControlLabel';
import MenuItem from '@mui/material/MenuItem';
import Radio from '@mui/material/Radio';
import RadioGroup from '@mui/material/RadioGroup';
import Select from '@mui/material/Select';
import Switch from '@mui/material/Switch';
import ToggleButton from '@mui/material/ToggleButton';
import ToggleButtonGroup from '@mui/material/ToggleButtonGroup';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import { fireCommand, invokeCommand } from '../../bridge/bridge';
import { AppearanceContext } from '../../bridge/hooks';
import { APPEARANCE_CHOICES, type AppearanceChoice, type AppSnapshot, type RecordMode, type UpdateKind } from '../../bridge/types';
import { updateCheckAllowed, updateChecking } from '../../components/clock';
import { Icon } from '../../components/Icon';
import { WindowFrame } from '../../components/WindowFrame';
import { isolate } from '../../locale';
import { controlSize, fontWeight, footerBar, radiusPx } from '../../theme';
import { NewestRecord } from './newestRecord';
import { ProcessingSection } from './ProcessingSection';
import { knownAppKeys, type KnownApp, type OtherApp, type SettingsRecord } from './records';
import { AppToggleRow, SettingCard } from './SettingCard';

declare const __MOVREL_BUILD__: string;
export const buildLabel: string = typeof __MOVREL_BUILD__ === 'string' ? __MOVREL_BUILD__ : 'unknown';

export const recordModeOptions: readonly { readonly mode: RecordMode; readonly hint?: string; readonly badge?: boolean }[] = [
  { mode: 'auto', hint: 'settings.record.autoHint', badge: true },
  { mode: 'ask', hint: 'settings.record.askHint' },
  { mode: 'manual' },
];

export const settingsUpdateKeys: { readonly [S in UpdateKind]: string } = {
  up_to_date: 'settings.update.upToDate',
  downloading: 'settings.update.downloading',
  ready_after_call: 'settings.update.readyAfterCall',
  installing: 'settings.update.installing',
  failed: 'settings.update.failed',
  checking: 'settings.update.checking',
  check_failed: 'settings.update.checkFailed',
  updates_off: 'settings.update.updatesOff',
};

type Step = (record: SettingsRecord) => SettingsRecord;

const isRecord = (value: unknown): value is SettingsRecord =>
  value !== null && typeof value === 'object' && 'recordMode' in value;

const setOtherApp = (appId: string, on: boolean): Step => (r) => ({
  ...r,
  otherApps: r.otherApps.map((e) => (e.appId === appId ? { ...e, on } : e)),
});
const setKnownApp = (app: KnownApp, on: boolean): Step => (r) => ({ ...r, knownApps: { ...r.knownApps, [app]: on } });
const setMic = (selected: string | null): Step => (r) => ({ ...r, microphone: { ...r.microphone, selected } });

export function SettingsWindowView({ snapshot }: { snapshot: AppSnapshot | undefined }) {
  const { t } = useTranslation();
  const appearance = useContext(AppearanceContext);
  const [record, setRecord] = useState<SettingsRecord | undefined>(undefined);
  const [saveFailed, setSaveFailed] = useState(false);
  const [pendingAppearance, setPendingAppearance] = useState<AppearanceChoice | undefined>(undefined);
  const latest = useRef(record);
  latest.current = record;
  const mounted = useRef(true);
  // A change is shown at once, so it outranks every answer still on its way: one sent before it
  // would bring back the values from before that change.
  const order = useRef(new NewestRecord()).current;

  const load = useCallback((command: 'get_settings_view' | 'refresh_settings') => {
    const n = order.send();
    invokeCommand(command).then(
      (answer) => {
        if (mounted.current && isRecord(answer) && order.keeps(n)) setRecord(answer);
      },
      (error: unknown) => console.error(`${command} failed`, error),
    );
  }, [order]);

  useEffect(() => {
    mounted.current = true;
    load('get_settings_view');
    load('refresh_settings');
    const onFocus = () => load('refresh_settings');
    window.addEventListener('focus', onFocus);
    return () => {
      mounted.current = false;
      window.removeEventListener('focus', onFocus);
    };
  }, [load]);

  useEffect(() => {
    if (pendingAppearance !== undefined && appearance.choice === pendingAppearance) setPendingAppearance(undefined);
  }, [appearance.choice, pendingAppearance]);

  // Shown at once, taken back on refusal: the revert lands on the record shown by then, so
  // another change made in between stays.
  const change = (apply: Step, revert: Step, command: string, args: Record<string, unknown>) => {
    order.overtake();
    const n = order.send();
    setSaveFailed(false);
    setRecord((was) => (was ? apply(was) : was));
    invokeCommand(command, args).then(
      (answer) => {
        if (mounted.current && isRecord(answer) && order.keeps(n)) setRecord(answer);
      },
      (error: unknown) => {
        console.error('a setting was not saved', error);
        if (!mounted.current) return;
        setRecord((was) => (was ? revert(was) : was));
        setSaveFailed(true);
      },
    );
  };

  const chooseMode = (mode: RecordMode) => {
    const before = latest.current?.recordMode ?? mode;
    change((r) => ({ ...r, recordMode: mode }), (r) => ({ ...r, recordMode: before }), 'change_setting', {
      change: { kind: 'record_mode', mode },
    });
  };
  const switchKnown = (app: KnownApp, on: boolean) =>
    change(setKnownApp(app, on), setKnownApp(app, !on), 'change_setting', { change: { kind: 'known_app', app, on } });
  const switchOther = (entry: OtherApp, on: boolean) =>
    change(setOtherApp(entry.appId, on), setOtherApp(entry.appId, !on), 'change_setting', {
      change: { kind: 'other_app', appId: entry.appId, name: entry.name, on },
    });
  const chooseLanguage = (language: unknown) => {
    const before = latest.current?.language;
    if ((language !== 'en' && language !== 'ar') || language === before || before === undefined) return;
    change((r) => ({ ...r, language }), (r) => ({ ...r, language: before }), 'change_setting', {
      change: { kind: 'language', language },
    });
  };
  const chooseMic = (value: string) => {
    const before = latest.current?.microphone.selected ?? null;
    const deviceId = value === '' ? null : value;
    change(setMic(deviceId), setMic(before), 'set_mic_device', { deviceId });
  };
  const switchStart = (on: boolean) =>
    change((r) => ({ ...r, startAtSignIn: on }), (r) => ({ ...r, startAtSignIn: !on }), 'set_start_at_sign_in', { on });
  const chooseAppearance = (value: unknown) => {
    const shown = pendingAppearance ?? appearance.choice;
    if (!APPEARANCE_CHOICES.includes(value as AppearanceChoice) || value === shown) return;
    const choice = value as AppearanceChoice;
    setSaveFailed(false);
    setPendingAppearance(choice);
    invokeCommand('set_appearance', { appearance: choice }).catch((error: unknown) => {
      console.error('the appearance was not saved', error);
      if (!mounted.current) return;
      setPendingAppearance(undefined);
      setSaveFailed(true);
    });
  };

  if (!record) return <WindowFrame label="settings" titleKey="windows.settings.title" hiddenTitle />;

  const off = !record.known;
  const selected = record.microphone.selected;
  const micGone = selected !== null && !record.microphone.devices.some((d) => d.id === selected);
  const updateState: UpdateKind = snapshot?.update.state ?? 'up_to_date';
  const updateVersion = snapshot?.update.version;
  const updateLine =
    updateState === 'up_to_date' && typeof updateVersion === 'string' && updateVersion !== ''
      ? t('settings.update.upToDateVersion', { version: isolate(updateVersion) })
      : t(settingsUpdateKeys[updateState] ?? settingsUpdateKeys.up_to_date);
  const checking = updateChecking(updateState);
  const checkDisabled = !snapshot || (!checking && !updateCheckAllowed(updateState));
  const secondary = { color: 'text.secondary' } as const;

  return (
    <WindowFrame label="settings" titleKey="windows.settings.title" hiddenTitle fill>
      <Box sx={{ height: '100vh', display: 'flex', flexDirection: 'column' }}>
        <Box sx={{ flexGrow: 1, minHeight: 0, overflowY: 'auto', p: 4, display: 'flex', flexDirection: 'column', gap: 3 }}>
          {off ? (
            <Typography variant="body2" role="status" sx={{ ...secondary, pb: 2 }}>
              {t('settings.notLoaded')}
            </Typography>
          ) : null}
          <SettingCard id="record" title={t('settings.recordCalls')} stacked>
            <RadioGroup
              aria-label={t('settings.recordCalls')}
              value={record.recordMode}
              onChange={(_, value) => chooseMode(value as RecordMode)}
            >
              {recordModeOptions.map(({ mode, hint, badge }) => (
                <FormControlLabel
                  key={mode}
                  value={mode}
                  disabled={off}
                  control={<Radio />}
                  sx={{ alignItems: 'flex-start', m: 0 }}
                  label={
                    <Box sx={{ pt: 1 }}>
                      <Typography variant="body1" component="span" sx={{ fontWeight: fontWeight.semibold }}>
                        {t(`settings.record.${mode}`)}
                      </Typography>
                      {badge ? (
                        <Typography
                          variant="caption"
                          component="span"
                          sx={{
                            fontWeight: fontWeight.semibold,
                            px: 2,
                            borderRadius: radiusPx.small,
                            bgcolor: 'tone.info.fill',
                            color: 'tone.info.text',
                            marginInlineStart: 2,
                          }}
                        >
                          {t('settings.record.recommended')}
                        </Typography>
                      ) : null}
                      {hint ? (
                        <Typography variant="caption" component="p" sx={secondary}>
                          {t(hint)}
                        </Typography>
                      ) : null}
                    </Box>
                  }
                />
              ))}
            </RadioGroup>
          </SettingCard>
          <SettingCard id="apps" title={t('settings.apps.title')} stacked>
            <Box sx={{ display: 'grid', gridTemplateColumns: '1fr 1fr', columnGap: 5 }}>
              {knownAppKeys.map((app) => (
                <AppToggleRow
                  key={app}
                  label={t(`settings.apps.${app}`)}
                  on={record.knownApps[app]}
                  disabled={off}
                  onChange={(on) => switchKnown(app, on)}
                />
              ))}
              {record.otherApps.map((entry) => (
                <AppToggleRow
                  key={entry.appId}
                  label={t('settings.apps.other', { app: entry.name })}
                  on={entry.on}
                  disabled={off}
                  muted
                  onChange={(on) => switchOther(entry, on)}
                />
              ))}
            </Box>
          </SettingCard>
          {snapshot?.attention.includes('accessibility_missing') ? (
            <SettingCard id="accessibility" title={t('settings.accessibility.title')} hint={t('windows.firstRun.permissions.accessibility.hint')}>
              <Button
                size="small"
                variant="outlined"
                sx={{ flexShrink: 0 }}
                onClick={() => fireCommand('open_permission_settings', { kind: 'accessibility' })}
              >
                {t('tray.actions.fix')}
              </Button>
            </SettingCard>
          ) : null}
          <SettingCard id="microphone" title={t('settings.microphone')} hint={micGone ? t('settings.microphoneGoneHint') : undefined}>
            <Select
              size="small"
              displayEmpty
              value={selected ?? ''}
              inputProps={{ 'aria-label': t('settings.microphone') }}
              onChange={(event) => chooseMic(String(event.target.value))}
              sx={{ width: '50%', flexShrink: 0 }}
            >
              <MenuItem value="">{t('settings.systemDefault')}</MenuItem>
              {micGone ? <MenuItem value={selected}>{t('settings.microphoneGone')}</MenuItem> : null}
              {record.microphone.devices.map((d) => (
                <MenuItem key={d.id} value={d.id}>
                  {d.name}
                </MenuItem>
              ))}
            </Select>
          </SettingCard>
          <SettingCard id="appearance" title={t('settings.appearance.title')} hint={t('settings.appearance.hint')}>
            <ToggleButtonGroup
              exclusive
              size="small"
              aria-label={t('settings.appearance.title')}
              value={pendingAppearance ?? appearance.choice}
              onChange={(_, value) => chooseAppearance(value)}
            >
              {APPEARANCE_CHOICES.map((choice) => (
                <ToggleButton key={choice} value={choice}>
                  {t(`settings.appearance.${choice}`)}
                </ToggleButton>
              ))}
            </ToggleButtonGroup>
          </SettingCard>
          <SettingCard id="language" title={t('settings.language')}>
            <ToggleButtonGroup
              exclusive
              size="small"
              disabled={off}
              aria-label={t('settings.language')}
              value={record.language}
              onChange={(_, value) => chooseLanguage(value)}
            >
              <ToggleButton value="en">{t('settings.languageEn')}</ToggleButton>
              <ToggleButton value="ar" lang="ar">
                {t('settings.languageAr')}
              </ToggleButton>
            </ToggleButtonGroup>
          </SettingCard>
          <SettingCard id="startAtSignIn" title={t('settings.startAtSignIn')} hint={t('settings.startAtSignInHint')}>
            <Switch
              checked={record.startAtSignIn}
              slotProps={{ input: { 'aria-label': t('settings.startAtSignIn') } }}
              onChange={(event) => switchStart(event.target.checked)}
            />
          </SettingCard>
          <ProcessingSection />
        </Box>
        <Box
          component="footer"
          sx={(theme) => ({
            ...footerBar(theme.layers),
            display: 'flex',
            flexDirection: 'column',
            gap: 2,
            py: 3,
            px: 5,
            minHeight: controlSize.height,
          })}
        >
          {saveFailed ? (
            <Typography variant="body2" role="alert" sx={{ color: 'statusText.error' }}>
              {t('settings.saveFailed')}
            </Typography>
          ) : null}
          <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
            <Box>
              <Typography variant="caption" component="p" role="status" id="settings-update-line" sx={secondary}>
                {updateLine}
              </Typography>
              {snapshot?.appVersion ? (
                <Typography variant="caption" component="p" sx={{ color: 'text.disabled', textAlign: 'start' }}>
                  {t('settings.version', { version: snapshot.appVersion, build: buildLabel })}
                </Typography>
              ) : null}
            </Box>
            <Box sx={{ display: 'flex', flexWrap: 'wrap', justifyContent: 'flex-start', gap: 2 }}>
              <Button
                variant="text"
                startIcon={<Icon name="retry" size="sm" />}
                aria-describedby="settings-update-line"
                disabled={checkDisabled}
                disableRipple={checking}
                aria-disabled={checking ? 'true' : undefined}
                aria-busy={checking ? 'true' : undefined}
                onClick={checking ? undefined : () => fireCommand('check_for_updates')}
                sx={checking ? { color: 'text.disabled', '&:hover': { backgroundColor: 'transparent' } } : undefined}
              >
                {t('settings.checkUpdates')}
              </Button>
              <Button variant="text" startIcon={<Icon name="ext" size="sm" />} onClick={() => fireCommand('open_website', { path: '/settings' })}>
                {t('settings.websiteSettings')}
              </Button>
            </Box>
          </Box>
        </Box>
      </Box>
    </WindowFrame>
  );
}
